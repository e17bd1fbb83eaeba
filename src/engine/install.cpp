// Patcher::installModule: checks a module against its archive, its password
// and the files on disk, keeps a backup copy, and rebuilds the NEW file.
//
// The NEW file is written under a temporary name beside the file it
// replaces, and takes that file's place in one rename only once its CRC-32
// is right: a failure or a kill at any point leaves the old file whole.
#include <string>

#include "engine/file_crc.h"
#include "engine/module_reader.h"
#include "engine/patcher.h"
#include "module/ascii_case.h"
#include "module/check_words.h"
#include "module/crc32.h"
#include "module/format.h"
#include "platform/platform.h"

namespace zpt {
namespace {

// A path without any '.' that names nothing gets the archive extension.
std::string archiveFileName(std::string path) {
  if (path.find('.') == std::string::npos && !platform::exists(path)) path += ".ZPT";
  return path;
}

// The OLD name cut at its first '.', then ".OLD", or ".O0" to ".O99" while
// the name taken so far exists. When all exist, ".O99" is reused.
std::string backupName(const std::string& oldName) {
  const std::string base = oldName.substr(0, oldName.find('.'));
  std::string name = base + ".OLD";
  for (int n = 0; platform::exists(name) && n < 100; ++n) name = base + ".O" + std::to_string(n);
  return name;
}

void show(std::string_view text) { platform::writeConsole(text); }

}  // namespace

PatchStatus Patcher::installModule(std::string archivePath, std::string& oldNameOverride,
                                   std::string& newNameOverride) {
  const auto archive = platform::InputFile::open(archiveFileName(std::move(archivePath)));
  if (!archive) return fail(PatchStatus::CantOpenArchive);
  ModuleHeader header;
  if (const PatchStatus status = readModule(*archive, header); status != PatchStatus::Ok) {
    return status;
  }
  if (!producer_.empty()) show("ZPT file produced by: " + producer_ + "\r\n");
  if (newNameOverride.empty()) newNameOverride = newName_;
  if (oldNameOverride.empty()) oldNameOverride = oldName_;
  if (verbose_ != 0) show("Patching " + newNameOverride + "...\r\n");
  return installFiles(*archive, header, oldNameOverride, newNameOverride);
}

// Reads and judges the module before any file but the archive is looked at.
// Leaves `archive` at the first control byte.
PatchStatus Patcher::readModule(SourceStream& archive, ModuleHeader& header) {
  archive.seek(moduleOffset_);
  if (!readModuleHeader(archive, header) || !magicMatches(header)) {
    return fail(PatchStatus::InvalidModule);
  }
  if (!versionMatches(header)) return fail(PatchStatus::VersionMismatch);
  // An unprotected module is decoded with the empty password, whatever was given.
  if (header.passwordCrc == 0) password_.clear();
  if (crc32OfString(password_) != header.passwordCrc) return fail(PatchStatus::WrongPassword);

  ModuleTexts texts;
  if (!readModuleTexts(archive, header, texts)) return fail(PatchStatus::InvalidModule);
  if (!verifyHeaderChecks(header, texts.producer, texts.newName, texts.comment)) {
    show("Fault!\r\n");
    return fail(PatchStatus::HeaderFault);
  }
  const uint64_t position = archive.position();
  const uint64_t size = archive.size();
  if (!withinLimits(header, size > position ? size - position : 0)) {
    return fail(PatchStatus::InvalidModule);
  }
  producer_ = std::move(texts.producer);
  oldName_ = std::move(texts.oldName);
  newName_ = std::move(texts.newName);
  comment_ = std::move(texts.comment);
  return PatchStatus::Ok;
}

PatchStatus Patcher::installFiles(SourceStream& archive, const ModuleHeader& header,
                                  std::string& oldName, const std::string& newName) {
  const uint32_t targetCrc = crc32OfFile(newName);
  if (targetCrc == header.newCrc) return fail(PatchStatus::AlreadyPatched);
  if (!comment_.empty()) show(comment_ + "\r\n");

  if (equalIgnoringAsciiCase(oldName, newName) || targetCrc == header.oldCrc) {
    const std::string backup = backupName(oldName);
    show("Renaming: " + newName + " to " + backup + "\r\n");
    // A copy that failed shows in the OLD checks below.
    platform::copyFile(newName, backup);
    oldName = backup;
  }
  if (!platform::exists(oldName)) return fail(PatchStatus::CantOpenOld);
  if (crc32OfFile(oldName) != header.oldCrc) return fail(PatchStatus::IncorrectOld);
  const auto oldFile = platform::InputFile::open(oldName);
  if (!oldFile) return fail(PatchStatus::CantOpenOld);
  if (equalIgnoringAsciiCase(oldName, newName)) return fail(PatchStatus::SameFile);
  return writeNewFile(archive, header, *oldFile, oldName, newName);
}

PatchStatus Patcher::writeNewFile(SourceStream& archive, const ModuleHeader& header,
                                  SourceStream& oldFile, const std::string& oldName,
                                  const std::string& newName) {
  const auto newFile = platform::ReplacementFile::create(newName, oldName);
  if (!newFile) return fail(PatchStatus::CantCreateNew);
  const PatchStatus decoded = decodeBlocks(header, oldFile, *newFile, archive);
  if (decoded != PatchStatus::Ok) return fail(decoded);
  if (!newFile->finish(header.accessTime, header.modifyTime) ||
      crc32OfFile(newFile->temporaryPath()) != header.newCrc) {
    return fail(PatchStatus::NewCorrupted);
  }
  if (!newFile->commit()) return fail(PatchStatus::CantCreateNew);
  return PatchStatus::Ok;
}

}  // namespace zpt
