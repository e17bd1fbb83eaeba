/*
 * Decodes a module's header and texts from a stream and turns the first failed test into a status.
 * The order of reads is fixed: the header gives the length of each text, and each read leaves the
 * stream at what follows.
 */
#include "engine/module_reader.h"

#include <cstring>

#include "module/check_words.h"
#include "module/crc32.h"

namespace zpt {
namespace {

bool readText(SourceStream& archive, std::size_t length, std::string& text) {
  std::string bytes(length, '\0');
  const std::size_t got = archive.read(reinterpret_cast<uint8_t*>(bytes.data()), length);
  // Assigning from c_str() cuts at the first NUL; a text without one keeps its full length.
  text.assign(bytes.c_str());
  return got == length;
}

}  // namespace

bool readModuleHeader(SourceStream& archive, ModuleHeader& header) {
  // Zeroed first, so that decoding after a short read never uses indeterminate bytes.
  uint8_t block[format::kHeaderSize] = {};
  const bool complete = archive.read(block, sizeof block) == sizeof block;
  header = decodeHeader(block);
  return complete;
}

bool readModuleTexts(SourceStream& archive, const ModuleHeader& header, ModuleTexts& texts) {
  bool complete = readText(archive, header.producerLength, texts.producer);
  // The read stands left of && so that it runs even after an earlier text came up short.
  complete = readText(archive, header.oldNameLength, texts.oldName) && complete;
  complete = readText(archive, header.newNameLength, texts.newName) && complete;
  complete = readText(archive, header.commentLength, texts.comment) && complete;
  return complete;
}

PatchStatus judgeModule(SourceStream& archive, std::string_view password, ModuleHeader& header,
                        ModuleTexts& texts) {
  if (!readModuleHeader(archive, header) || !magicMatches(header)) {
    return PatchStatus::InvalidModule;
  }
  if (!versionMatches(header)) return PatchStatus::VersionMismatch;
  if (header.passwordCrc != 0 && crc32OfString(password) != header.passwordCrc) {
    return PatchStatus::WrongPassword;
  }
  if (!readModuleTexts(archive, header, texts)) return PatchStatus::InvalidModule;
  if (!verifyHeaderChecks(header, texts.producer, texts.newName, texts.comment)) {
    return PatchStatus::HeaderFault;
  }
  const uint64_t position = archive.position();
  const uint64_t size = archive.size();
  // A position past the size counts as 0 bytes left, where the unsigned difference would wrap to a
  // huge number.
  if (!withinLimits(header, size > position ? size - position : 0)) {
    return PatchStatus::InvalidModule;
  }
  return PatchStatus::Ok;
}

}  // namespace zpt
