#include "builder/patchfile/patch_check.h"

#include "builder/patchfile/module_decode.h"
#include "builder/patchfile/result_sink.h"
#include "engine/file_crc.h"
#include "module/crc32.h"
#include "platform/platform.h"

namespace zpt {
namespace {

std::string inFolder(const std::string& folder, const std::string& name) {
  return name.front() == '/' ? name : folder + "/" + name;
}

ModuleCheck checkModule(const std::string& path, const ModuleInfo& info,
                        const std::string& folder, const std::string& password) {
  ModuleCheck check;
  check.name = info.texts.newName;
  const ModuleHeader& header = info.header;
  if (!info.complete || !info.magicOk || !info.checkWordsHold || !info.withinLimits ||
      info.texts.newName.empty() || info.texts.oldName.empty()) {
    return check;
  }
  if (header.passwordCrc != 0 && crc32OfString(password) != header.passwordCrc) {
    check.outcome = CheckOutcome::WrongPassword;
    return check;
  }
  // The installer takes the file under the NEW name as OLD when it holds
  // the OLD contents.
  const std::string newPath = inFolder(folder, info.texts.newName);
  const std::string oldPath = inFolder(folder, info.texts.oldName);
  std::string source;
  if (platform::exists(oldPath) && crc32OfFile(oldPath) == header.oldCrc) {
    source = oldPath;
  } else if (platform::exists(newPath) && crc32OfFile(newPath) == header.oldCrc) {
    source = newPath;
  } else if (platform::exists(newPath) && crc32OfFile(newPath) == header.newCrc) {
    check.outcome = CheckOutcome::AlreadyPatched;
    return check;
  } else {
    check.outcome = CheckOutcome::MissingOld;
    check.detail = platform::exists(oldPath) ? oldPath + " has other contents" : oldPath;
    return check;
  }
  const auto archive = platform::InputFile::open(path);
  const auto oldFile = platform::InputFile::open(source);
  ModuleHeader reread;
  ModuleTexts texts;
  if (!archive || !oldFile || !readModuleStart(*archive, info.offset, reread, texts)) {
    check.outcome = CheckOutcome::InvalidModule;
    return check;
  }
  ResultSink result;
  const PatchStatus status = decodeModule(header, info.offset, password, *archive, *oldFile, result);
  const bool rebuilt = status == PatchStatus::Ok && result.size() == header.newSize &&
                       result.crc() == header.newCrc;
  check.outcome = rebuilt ? CheckOutcome::Rebuilds : CheckOutcome::Corrupted;
  check.detail = "from " + source;
  return check;
}

}  // namespace

std::vector<ModuleCheck> checkPatch(const std::string& path, const PatchInfo& patch,
                                    const std::string& folder, const std::string& password) {
  std::vector<ModuleCheck> checks;
  for (const ModuleInfo& info : patch.modules) {
    checks.push_back(checkModule(path, info, folder, password));
  }
  return checks;
}

std::string outcomeText(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::Rebuilds: return "rebuilds NEW";
    case CheckOutcome::Corrupted: return "FAILS: the result is not NEW";
    case CheckOutcome::AlreadyPatched: return "already patched, nothing to decode";
    case CheckOutcome::MissingOld: return "no OLD file";
    case CheckOutcome::WrongPassword: return "protected: give the right --password";
    case CheckOutcome::InvalidModule: return "not a valid module";
  }
  return "";
}

}  // namespace zpt
