/*
 * Finds and checks the installer image, joins it with modules into a patch, and puts finished
 * files in place. readStub accepts a Linux or Windows program that does not already end in
 * modules. writePatch then lays out image, modules, zero padding and directory as a list of spans,
 * and writeOutputFile writes them one behind the other. The bytes are never joined in memory, so
 * the buffers behind the spans must live until writeOutputFile returns.
 */
#include "builder/patchfile/patch_writer.h"

#include <algorithm>
#include <string_view>

#include "builder/base/file_contents.h"
#include "builder/patchfile/module_decode.h"
#include "module/directory.h"
#include "module/format.h"
#include "platform/memory_stream.h"
#include "platform/output_file.h"
#include "platform/platform.h"

namespace zpt {

std::string defaultStubPath(const std::string& target) {
  const std::string self = platform::executablePath();
  const auto slash = self.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
  // Windows finds programs by their extension.
  const std::string image = target.empty() || target == platform::nativeTarget() ? "zpt-spu"
                            : target == "windows" ? "zpt-spu-windows.exe"
                                                  : "zpt-spu-" + target;
  // In the build folder the installer lies beside zpt; installed, where
  // programs that only other programs run belong.
  const std::string beside = folder + "/" + image;
  const std::string installed = folder + "/" + ZPT_STUB_FROM_BIN + "/" + image;
  // When neither file exists, the path beside zpt is returned, so the result is a path to try, not
  // proof that an image is there.
  return platform::exists(beside) || !platform::exists(installed) ? beside : installed;
}

const std::vector<std::string>& knownTargets() {
  static const std::vector<std::string> targets{"linux-x86-64", "linux-arm64",
                                                      "windows"};
  return targets;
}

namespace {

// True when `bytes` start as a program for Linux (ELF) or Windows (MZ).
bool isProgramImage(std::span<const uint8_t> bytes) {
  const auto startsWith = [&](std::string_view magic) {
    // The length is compared first, so a file shorter than the magic is never read past its end.
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
  };
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the E
  // of ELF would become part of the escape.
  return startsWith("\x7f" "ELF") || startsWith("MZ");
}

// True when `bytes` already end in a module directory whose first module is
// there: a patch, whose modules a new patch would bury.
bool carriesModules(std::span<const uint8_t> bytes) {
  if (bytes.size() < format::kDirectorySize) return false;
  uint8_t block[format::kDirectorySize];
  std::copy(bytes.end() - format::kDirectorySize, bytes.end(), block);
  const auto offsets = decodeDirectory(block);
  // A first offset at or past the end cannot point to a module in these bytes, whatever the
  // directory says.
  if (!offsets || offsets->front() >= bytes.size()) return false;
  MemorySource source(bytes);
  ModuleHeader header;
  ModuleTexts texts;
  // A directory that decodes is not enough, since the tail of a plain program might do so by
  // chance; a module header with the right magic must also stand at the first offset.
  return readModuleStart(source, offsets->front(), header, texts) && magicMatches(header);
}

}  // namespace

bool readStub(const std::string& path, FileContents& contents, std::string& error) {
  if (!loadFile(path, UINT32_MAX, contents, error)) {
    // Appended to the message from loadFile, while the checks below replace the text with their
    // own.
    error += " (the installer stub; give its path with --stub)";
    return false;
  }
  if (contents.size == 0 || contents.size >= UINT32_MAX || !isProgramImage(contents.bytes)) {
    error = "the installer stub " + path + " is not a program";
    return false;
  }
  if (carriesModules(contents.bytes)) {
    error = "the installer stub " + path + " is a patch; give the installer image (zpt-spu)";
    return false;
  }
  return true;
}

bool writeOutputFile(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces,
                     bool executable, const OutputGuard& guard, std::string& error) {
  const auto file = platform::OutputFile::create(path);
  if (!file) {
    error = "cannot create " + path + ": " + platform::lastFailureText();
    return false;
  }
  bool ok = true;
  // After the first failed write `ok` stays false and the remaining pieces are skipped.
  for (const auto& piece : pieces) ok = ok && file->write(piece.data(), piece.size());
  if (!ok || !file->finish()) {
    error = "cannot write " + path + ": " + platform::lastFailureText();
    return false;
  }
  // The guard is asked after the contents are complete and just before the file gets its name, so
  // a refusal here leaves `path` as it was. The call also resets `error`, where empty means
  // allowed.
  error = guard.checkPlacement(*file, path);
  if (!error.empty()) return false;
  switch (file->place(executable, guard.force())) {
    case platform::OutputFile::Placed::Done: return true;
    case platform::OutputFile::Placed::Taken:
      error = path + " was made by someone else meanwhile; give -f to replace it";
      return false;
    case platform::OutputFile::Placed::Failed: break;
  }
  // Reached only from Failed, as the other two cases return inside the switch.
  error = "cannot write " + path + ": " + platform::lastFailureText();
  return false;
}

bool writePatch(const std::string& path, std::span<const uint8_t> stub,
                const std::vector<std::span<const uint8_t>>& modules, const OutputGuard& guard,
                std::string& error) {
  if (modules.empty() || modules.size() > format::kMaxModules) {
    error = "a patch holds 1 to " + std::to_string(format::kMaxModules) + " modules, not " +
            std::to_string(modules.size());
    return false;
  }
  std::vector<uint32_t> offsets;
  // Kept in 64 bits so that the sum can pass the 32-bit limit and be noticed instead of wrapping.
  uint64_t end = stub.size();
  std::vector<std::span<const uint8_t>> pieces = {stub};
  for (const auto& module : modules) {
    // The cast comes before the limit check, but an offset that does not fit makes `end` fail that
    // check in the same round, so a cut-off offset never reaches the directory.
    offsets.push_back(static_cast<uint32_t>(end));
    end += module.size();
    if (end >= UINT32_MAX) {
      error = "the patch would be 4 GiB or larger; module offsets are 32-bit";
      return false;
    }
    pieces.push_back(module);
  }
  // Code signing for Windows puts its certificate at an 8-byte boundary;
  // a patch that ends on one is not padded by the signing tool, so its
  // directory still ends where the certificate begins.
  static constexpr uint8_t kZeros[8] = {};
  const bool windowsImage = stub.size() >= 2 && stub[0] == 'M' && stub[1] == 'Z';
  // If the end plus the directory leaves remainder 3, 5 zeros are added; remainder 0 gives 8,
  // which the outer modulo turns into none. The padding goes before the directory, which must stay
  // the last thing in the file.
  const uint64_t padding = windowsImage ? (8 - (end + format::kDirectorySize) % 8) % 8 : 0;
  pieces.emplace_back(kZeros, padding);
  uint8_t directory[format::kDirectorySize];
  encodeDirectory(offsets, directory);
  pieces.emplace_back(directory);
  return writeOutputFile(path, pieces, true, guard, error);
}

}  // namespace zpt
