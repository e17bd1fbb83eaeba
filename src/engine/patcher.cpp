#include "engine/patcher.h"

#include "engine/module_reader.h"
#include "module/format.h"
#include "platform/platform.h"

namespace zpt {

// Out of line: a module's state is a dozen members, built and dropped in
// one place rather than wherever a module is read.
Patcher::Patcher(ProgressHooks& hooks) : hooks_(hooks) {}
Patcher::~Patcher() = default;

void Patcher::setPassword(std::string_view password) {
  // Without a NUL, find gives npos and substr keeps the whole view.
  password = password.substr(0, password.find('\0'));
  password_.assign(password.substr(0, format::kMaxPasswordLength));
}

ListingRead Patcher::readListingHeader(const std::string& archivePath) {
  const auto archive = platform::InputFile::open(archivePath);
  if (!archive) return ListingRead::CantOpen;
  return readListingHeader(*archive);
}

ListingRead Patcher::readListingHeader(SourceStream& archive) {
  archive.seek(moduleOffset_);
  ModuleHeader header;
  // Looser than judgeModule, which wants the magic in its exact case.
  if (!readModuleHeader(archive, header) || !magicMatchesIgnoringCase(header)) {
    return ListingRead::BadMagic;
  }
  if (!versionMatches(header)) return ListingRead::BadVersion;
  // Read into a local first, so that a truncated module cannot leave a mix of old and new names.
  ModuleTexts texts;
  if (!readModuleTexts(archive, header, texts)) return ListingRead::Truncated;
  producer_ = std::move(texts.producer);
  oldName_ = std::move(texts.oldName);
  newName_ = std::move(texts.newName);
  comment_ = std::move(texts.comment);
  passwordProtected_ = header.passwordCrc != 0 ? 1 : 0;
  return ListingRead::Read;
}

}  // namespace zpt
