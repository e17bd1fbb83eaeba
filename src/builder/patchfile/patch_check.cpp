#include "builder/patchfile/patch_check.h"

#include <algorithm>

#include "builder/patchfile/dry_run_folder.h"
#include "builder/patchfile/module_decode.h"
#include "engine/patcher.h"
#include "engine/progress.h"
#include "module/backup_name.h"

namespace zpt {
namespace {

// Rebuilt files held in memory take at most this many bytes for each byte
// of the patch and of the files on disk that the run opened.
constexpr uint64_t kHeldPerSuppliedByte = 3;

// Exit statuses as the installer's module loop gives them.
constexpr int kExitHeaderFault = 0;
constexpr int kExitInstalled = 1;
constexpr int kExitOutOfMemory = 5;

int exitStatusAfter(PatchStatus status) {
  switch (status) {
    case PatchStatus::HeaderFault: return kExitHeaderFault;
    case PatchStatus::Ok: return kExitInstalled;
    case PatchStatus::OutOfMemory: return kExitOutOfMemory;
    default: return static_cast<int>(status);
  }
}

// "app.bin", or "app.bin as module 2 leaves it" for a file the run made.
std::string describe(const std::string& name, const FileView& view) {
  return view.copy.madeBy == 0
             ? name
             : name + " as module " + std::to_string(view.copy.madeBy) + " leaves it";
}

// Why a name could not be opened as OLD.
std::string openFailureText(const std::string& name, platform::OpenFailure failure) {
  switch (failure) {
    case platform::OpenFailure::NotRegular: return name + " is not a regular file";
    case platform::OpenFailure::Unreadable: return name + " cannot be read";
    default: return "no file " + name;
  }
}

// The steps of Patcher::installModule and its helpers, each against the
// folder as the modules before would have left it.
class DryRun {
 public:
  DryRun(const PatchInfo& patch, SourceStream& archive, const std::string& folder,
         const std::string& password)
      : patch_(patch), archive_(archive), folder_(folder) {
    Patcher patcher(silentProgress());
    patcher.setPassword(password);
    password_ = patcher.password();
  }

  // Why the run cannot be checked further; empty while it can.
  const std::string& unchecked() const { return unchecked_; }

  ModuleCheck runModule(std::size_t index) {
    ModuleCheck check;
    check.newName = patch_.modules[index].texts.newName;
    const uint32_t offset = patch_.modules[index].offset;
    archive_.seek(offset);
    ModuleHeader header;
    ModuleTexts texts;
    check.status = judgeModule(archive_, password_, header, texts);
    if (check.status == PatchStatus::WrongPassword) check.detail = "give the right --password";
    if (check.status != PatchStatus::Ok) return check;
    check.newName = texts.newName;
    number_ = static_cast<int>(index) + 1;
    check.status = installFiles(header, offset, texts.oldName, texts.newName, check);
    folder_.release([this](uint32_t crc) { return laterModuleReads(crc); });
    return check;
  }

 private:
  PatchStatus installFiles(const ModuleHeader& header, uint32_t offset, std::string oldName,
                           const std::string& newName, ModuleCheck& check) {
    FileView target = folder_.open(newName);
    if (target.failure == platform::OpenFailure::NotRegular) {
      check.detail = newName + " is not a regular file";
      return PatchStatus::CantCreateNew;
    }
    if (target.crc == header.newCrc) {
      check.detail = describe(newName, target) + " holds NEW";
      return PatchStatus::AlreadyPatched;
    }
    FileView old;
    std::string source;  // what is read as OLD, in words
    if (const PatchStatus found = findOld(header, oldName, newName, target, old, source, check);
        found != PatchStatus::Ok) {
      return found;
    }
    if (folder_.sameFile(oldName, newName)) return PatchStatus::SameFile;
    check.detail = "from " + source;
    return writeNewFile(header, offset, *old.contents, newName, check);
  }

  // Takes as `old` a backup copy of `target` (`oldName` then names the copy)
  // or the file under `oldName`, and judges it; `source` says which.
  PatchStatus findOld(const ModuleHeader& header, std::string& oldName, const std::string& newName,
                      FileView& target, FileView& old, std::string& source, ModuleCheck& check) {
    if (folder_.sameFile(oldName, newName) || target.crc == header.oldCrc) {
      keepBackup(target, oldName, check);
      if (!target.crc) {
        check.detail = openFailureText(newName, target.failure);
        return PatchStatus::CantOpenOld;
      }
      source = describe(newName, target);
      old = std::move(target);
    } else {
      old = folder_.open(oldName);
      source = old.crc ? describe(oldName, old) : openFailureText(oldName, old.failure);
      // A file that exists but cannot be read sums to 0.
      if (!old.crc && old.failure != platform::OpenFailure::Unreadable) {
        check.detail = source;
        return PatchStatus::CantOpenOld;
      }
    }
    if (old.crc.value_or(0) != header.oldCrc) {
      check.detail = old.crc ? source + " has other contents" : source;
      return PatchStatus::IncorrectOld;
    }
    if (!old.contents) {
      check.detail = old.crc ? source + " was not kept" : source;
      return PatchStatus::CantOpenOld;
    }
    return PatchStatus::Ok;
  }

  // Names the backup copy as the installer would: the first free candidate,
  // or the last one when all are taken. A NEW name that holds no readable
  // file gets no copy.
  void keepBackup(const FileView& target, std::string& oldName, ModuleCheck& check) {
    const std::string base = backupBase(oldName);
    int index = 0;
    while (index < kBackupCandidates - 1 && folder_.exists(backupCandidate(base, index))) ++index;
    oldName = backupCandidate(base, index);
    if (!target.crc) return;
    check.backupName = oldName;
    PlannedFile copy = target.copy;
    copy.madeBy = number_;
    folder_.place(oldName, copy);
  }

  PatchStatus writeNewFile(const ModuleHeader& header, uint32_t offset, SourceStream& old,
                           const std::string& newName, ModuleCheck& check) {
    if (!folder_.canCreate(newName)) {
      check.detail = "no folder for " + newName;
      return PatchStatus::CantCreateNew;
    }
    const uint64_t size = decodedSize(header);
    const bool keep = laterModuleReads(header.newCrc);
    if (keep && !mayHold(size, newName)) return PatchStatus::Ok;  // the run ends unchecked
    PlannedFileSink result(keep ? size : 0);
    const PatchStatus decoded = decodeModule(header, offset, password_, archive_, old, result);
    if (result.lost()) {
      unchecked_ = "out of memory while checking module " + std::to_string(number_) + " (" +
                   newName + ")";
    }
    if (decoded != PatchStatus::Ok) return decoded;
    if (result.crc() != header.newCrc) {
      check.detail = "the rebuilt file is not NEW";
      return PatchStatus::NewCorrupted;
    }
    folder_.place(newName, result.take(number_));
    return PatchStatus::Ok;
  }

  // Whether a rebuilt file of `size` bytes fits beside those held: else the
  // run is unchecked from here on. A chain for a large file holds two
  // stages of it at a time, each no larger than what the file on disk and
  // the patch's literals make, unless the patch repeats bytes of OLD.
  bool mayHold(uint64_t size, const std::string& newName) {
    const uint64_t most = kHeldPerSuppliedByte * (patch_.size + folder_.bytesOnDisk());
    const uint64_t held = folder_.bytesHeld();
    if (held <= most && size <= most - held) return true;
    unchecked_ = "module " + std::to_string(number_) + " rebuilds " + newName + " as " +
                 std::to_string(size) + " bytes for a later module to read, beside " +
                 std::to_string(held) + " held already: more than check holds in memory for " +
                 "this patch and folder (" + std::to_string(most) +
                 " bytes, three times the patch and the files read); the run is not checked " +
                 "further";
    return false;
  }

  // Only a module that expects these contents as OLD can read them: the
  // installer reads OLD only after its CRC-32 matched.
  bool laterModuleReads(uint32_t crc) const {
    return std::any_of(patch_.modules.begin() + number_, patch_.modules.end(),
                       [crc](const ModuleInfo& later) { return later.header.oldCrc == crc; });
  }

  const PatchInfo& patch_;
  SourceStream& archive_;
  DryRunFolder folder_;
  std::string password_;
  std::string unchecked_;
  int number_ = 0;  // of the module being run, from 1
};

}  // namespace

CheckRun checkPatch(const std::string& path, const PatchInfo& patch, const std::string& folder,
                    const std::string& password) {
  CheckRun run;
  run.moduleCount = patch.modules.size();
  const auto archive = platform::InputFile::open(path);
  if (!archive) {
    run.exitStatus = static_cast<int>(PatchStatus::CantOpenArchive);
    return run;
  }
  DryRun dryRun(patch, *archive, folder, password);
  for (std::size_t i = 0; i < patch.modules.size(); ++i) {
    ModuleCheck check = dryRun.runModule(i);
    if (!dryRun.unchecked().empty()) {
      run.unchecked = dryRun.unchecked();
      break;
    }
    run.modules.push_back(std::move(check));
    const PatchStatus status = run.modules.back().status;
    run.exitStatus = exitStatusAfter(status);
    if (status == PatchStatus::HeaderFault) break;
  }
  return run;
}

// Every module finds its NEW file in place, or fails without touching a
// thing while a later module finds that same name in place: what a chain of
// modules for a large file shows once the file is done, its scratch files
// emptied.
bool alreadyPatched(const CheckRun& run) {
  if (run.modules.size() != run.moduleCount) return false;
  for (auto check = run.modules.begin(); check != run.modules.end(); ++check) {
    if (check->status == PatchStatus::AlreadyPatched) continue;
    const bool untouched = (check->status == PatchStatus::IncorrectOld ||
                            check->status == PatchStatus::CantOpenOld) &&
                           check->backupName.empty();
    const auto settles = [&](const ModuleCheck& later) {
      return later.newName == check->newName && later.status == PatchStatus::AlreadyPatched;
    };
    const bool settledLater = std::any_of(check + 1, run.modules.end(), settles);
    if (!untouched || !settledLater) return false;
  }
  return true;
}

bool runSucceeds(const CheckRun& run) {
  const bool allInPlace =
      run.modules.size() == run.moduleCount &&
      std::all_of(run.modules.begin(), run.modules.end(), [](const ModuleCheck& check) {
        return check.status == PatchStatus::Ok || check.status == PatchStatus::AlreadyPatched;
      });
  return (allInPlace && run.exitStatus == kExitInstalled) || alreadyPatched(run);
}

}  // namespace zpt
