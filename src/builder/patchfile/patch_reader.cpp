/*
 * Gathers what can be learnt about a patch, or a lone module file, without applying it. readPatch
 * finds the module offsets and calls readModuleInfo for each. It fails only when the file cannot
 * be read or is neither kind; trouble inside a module is recorded in that module's flags instead.
 */
#include "builder/patchfile/patch_reader.h"

#include <algorithm>
#include <iterator>

#include "builder/patchfile/module_decode.h"
#include "module/check_words.h"
#include "module/control_key.h"
#include "module/crc32.h"
#include "module/directory.h"
#include "module/format.h"
#include "platform/platform.h"
#include "platform/program_contents.h"

namespace zpt {

void readModuleInfo(SourceStream& file, uint64_t fileSize, const std::string& password,
                    ModuleInfo& info) {
  info.complete = readModuleStart(file, info.offset, info.header, info.texts);
  const ModuleHeader& header = info.header;
  info.magicOk = magicMatches(header) && versionMatches(header);
  info.checkWordsHold = verifyHeaderChecks(header, info.texts.producer, info.texts.newName,
                                           info.texts.comment);
  // readModuleStart leaves the file at the control stream, so nothing may move it before this. The
  // comparison below keeps the unsigned subtraction from wrapping: a start of 620 in a 500-byte
  // file gives 0 available.
  const uint64_t controlStart = file.position();
  const uint64_t available = fileSize > controlStart ? fileSize - controlStart : 0;
  // The installer's own test, so that check and inspect judge as it does.
  info.withinLimits = withinLimits(header, available);
  const bool unlocked = header.passwordCrc == 0 || crc32OfString(password) == header.passwordCrc;
  // The blocks can be counted only with a usable header and the right key; otherwise census stays
  // unset. Failed check words alone do not prevent the count.
  if (!info.complete || !info.magicOk || !info.withinLimits || !unlocked) return;
  // A module without a password takes the empty key even when the caller supplied a password,
  // which would otherwise unscramble it wrongly.
  const std::string key = header.passwordCrc == 0 ? std::string() : password;
  info.census = countBlocks(header, file, controlKeyByte(key, header.flags));
  info.moduleSize = uint64_t{header.dataOffset} + info.census->literalBytes;
}

bool readPatch(const std::string& path, const std::string& password, PatchInfo& patch,
               std::string& error) {
  const auto file = platform::InputFile::open(path);
  if (!file || platform::isDirectory(path)) {
    error = "cannot read " + path;
    return false;
  }
  patch = {};
  patch.size = file->size();
  // A signed patch is read up to its certificate, as the installer reads it.
  const uint64_t end = platform::contentsEnd(*file);
  patch.certificateBytes = patch.size - end;
  uint8_t directory[format::kDirectorySize] = {};
  if (end >= format::kDirectorySize) {
    file->seek(end - format::kDirectorySize);
    file->read(directory, sizeof directory);
  }
  auto offsets = decodeDirectory(directory);
  // The size is tested again because a shorter file leaves the directory buffer zeroed, and its
  // decoding then says nothing about the file.
  if (end < format::kDirectorySize || !offsets) {
    // A module file starts with the module's magic.
    uint8_t magic[format::kMagicSize] = {};
    file->seek(0);
    file->read(magic, sizeof magic);
    patch.moduleFile = std::equal(std::begin(magic), std::end(magic), format::kMagicText);
    if (!patch.moduleFile) {
      error = path + " is neither a patch (it does not end with a valid module directory)" +
              " nor a module";
      return false;
    }
    offsets = std::vector<uint32_t>{0};
  }
  for (uint32_t offset : *offsets) {
    ModuleInfo info;
    info.offset = offset;
    // Passing `end` instead of the full size keeps certificate bytes from counting as module data.
    readModuleInfo(*file, end, password, info);
    patch.modules.push_back(std::move(info));
  }
  return true;
}

}  // namespace zpt
