#include "engine/module_reader.h"

#include <cstring>

namespace zpt {
namespace {

bool readText(SourceStream& archive, std::size_t length, std::string& text) {
  std::string bytes(length, '\0');
  const std::size_t got = archive.read(reinterpret_cast<uint8_t*>(bytes.data()), length);
  text.assign(bytes.c_str());
  return got == length;
}

}  // namespace

bool readModuleHeader(SourceStream& archive, ModuleHeader& header) {
  uint8_t block[format::kHeaderSize] = {};
  const bool complete = archive.read(block, sizeof block) == sizeof block;
  header = decodeHeader(block);
  return complete;
}

bool readModuleTexts(SourceStream& archive, const ModuleHeader& header, ModuleTexts& texts) {
  bool complete = readText(archive, header.producerLength, texts.producer);
  complete = readText(archive, header.oldNameLength, texts.oldName) && complete;
  complete = readText(archive, header.newNameLength, texts.newName) && complete;
  complete = readText(archive, header.commentLength, texts.comment) && complete;
  return complete;
}

}  // namespace zpt
