/*
 * Puts a patch together as one file: the installer stub, then the modules one after another, then
 * a directory of where each module starts. The stub is read from beside the running program unless
 * another path is used. Output goes through a replacement file that takes the final name only once
 * everything has been written.
 */
#include "builder/patch_writer.h"

#include "builder/file_contents.h"
#include "module/directory.h"
#include "module/format.h"
#include "platform/platform.h"

namespace zpt {

std::string defaultStubPath() {
  const std::string self = platform::executablePath();
  const auto slash = self.rfind('/');
  // For a program at "/zpt" the part before the slash is empty and the result is "/zpt-spu"; a
  // path without a slash falls back to the current folder.
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/zpt-spu";
}

bool readStub(const std::string& path, std::vector<uint8_t>& stub, std::string& error) {
  FileContents contents;
  if (!loadFile(path, UINT32_MAX, contents, error)) {
    error = "cannot read the installer stub " + path + " (give its path with --stub)";
    return false;
  }
  // The stub's size becomes the first module's offset, so it has to fit 32 bits.
  if (contents.size == 0 || contents.size >= UINT32_MAX) {
    error = "the installer stub " + path + " is not a program";
    return false;
  }
  stub = std::move(contents.bytes);
  return true;
}

bool writeOutputFile(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces,
                     bool executable, std::string& error) {
  const auto file = platform::ReplacementFile::create(path, "");
  if (!file) {
    error = "cannot create " + path;
    return false;
  }
  bool ok = true;
  for (const auto& piece : pieces) ok = ok && file->write(piece.data(), piece.size());
  if (executable) file->makeExecutable();
  // finish() stands on the left so that it runs even after a failed write; commit() is reached
  // only when all of them succeeded.
  ok = file->finish() && ok;
  if (!ok || !file->commit()) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

bool writePatch(const std::string& path, const std::vector<uint8_t>& stub,
                const std::vector<std::vector<uint8_t>>& modules, std::string& error) {
  if (modules.empty() || modules.size() > format::kMaxModules) {
    error = "a patch holds 1 to " + std::to_string(format::kMaxModules) + " modules, not " +
            std::to_string(modules.size());
    return false;
  }
  std::vector<uint32_t> offsets;
  uint64_t end = stub.size();
  // The pieces are views, not copies: stub, modules and the directory array must stay in place
  // until the file is written.
  std::vector<std::span<const uint8_t>> pieces = {stub};
  for (const auto& module : modules) {
    offsets.push_back(static_cast<uint32_t>(end));
    end += module.size();
    // Tested after each addition, so the next offset fits its cast. A stub of 1000 bytes with
    // modules of 300 and 200 gives offsets 1000 and 1300.
    if (end >= UINT32_MAX) {
      error = "the patch would be 4 GiB or larger; module offsets are 32-bit";
      return false;
    }
    pieces.emplace_back(module);
  }
  uint8_t directory[format::kDirectorySize];
  encodeDirectory(offsets, directory);
  pieces.emplace_back(directory);
  return writeOutputFile(path, pieces, true, error);
}

}  // namespace zpt
