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
// folder as the modules before would have left it, and what the installer
// carries from one module to the next (RunState).
class DryRun {
 public:
  DryRun(const PatchInfo& patch, SourceStream& archive, const std::string& folder,
         const std::string& password)
      : patch_(patch), archive_(archive), folder_(folder) {
    Patcher patcher(silentProgress());
    patcher.setPassword(password);
    password_ = patcher.password();
    // The contents the patch knows: a file holding one is no user's own.
    for (const ModuleInfo& module : patch.modules) {
      if (!module.complete) continue;
      known_.push_back(module.header.oldCrc);
      known_.push_back(module.header.newCrc);
    }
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
    check.named = true;
    number_ = static_cast<int>(index) + 1;
    check.status = installFiles(header, offset, texts.oldName, texts.newName, check);
    // A module that keeps a copy of its OLD file under another name and
    // fails leaves that file to no later module of the run.
    const bool keepsCopy =
        header.oldCrc == header.newCrc && !folder_.sameFile(texts.oldName, texts.newName);
    if (keepsCopy && !check.succeeds()) protected_.push_back(texts.oldName);
    folder_.release([this](uint32_t crc) { return laterModuleReads(crc); });
    return check;
  }

  // Whether two NEW names lead to the same file once the run is over.
  bool sameFile(const std::string& a, const std::string& b) const {
    return folder_.sameFile(a, b);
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
    if (const std::string refusal = refusalOf(newName, target); !refusal.empty()) {
      check.detail = refusal;
      return PatchStatus::CantCreateNew;
    }
    FileView old;
    std::string source;  // what is read as OLD, in words
    bool backupKept = false;
    if (const PatchStatus found =
            findOld(header, oldName, newName, target, old, source, backupKept, check);
        found != PatchStatus::Ok) {
      return found;
    }
    if (folder_.sameFile(oldName, newName)) return PatchStatus::SameFile;
    check.detail = "from " + source;
    if (!backupKept && isUsersOwn(target)) keepAside(target, newName, check);
    return writeNewFile(header, offset, *old.contents, newName, check);
  }

  // Why nothing may be written under `newName`, held as `target`, before
  // anything is changed; empty when it may.
  std::string refusalOf(const std::string& newName, const FileView& target) const {
    if (!folder_.mayBeWritten(newName)) {
      return newName + " lies in or through a folder any account may change, or through a "
                       "link another account may have made";
    }
    for (const std::string& kept : protected_) {
      if (folder_.sameFile(kept, newName)) {
        return newName + " is kept for the copy an earlier module failed to make";
      }
    }
    if (target.opened && !target.crc) return newName + " is larger than a module describes";
    return {};
  }

  // Takes as `old` a backup copy of `target` (`oldName` then names the copy)
  // or the file under `oldName`, and judges it; `source` says which.
  PatchStatus findOld(const ModuleHeader& header, std::string& oldName, const std::string& newName,
                      FileView& target, FileView& old, std::string& source, bool& backupKept,
                      ModuleCheck& check) {
    if (folder_.sameFile(oldName, newName) || target.crc == header.oldCrc) {
      check.backupName = nameBackup(oldName, target);
      oldName = check.backupName;
      if (!target.crc) {
        check.detail = openFailureText(newName, target.failure);
        check.backupName.clear();
        return PatchStatus::CantOpenOld;
      }
      backupKept = true;
      source = describe(newName, target);
      old = std::move(target);
    } else {
      old = folder_.open(oldName);
      source = old.opened ? describe(oldName, old) : openFailureText(oldName, old.failure);
      // A file that exists but cannot be read sums to 0.
      if (!old.opened && old.failure != platform::OpenFailure::Unreadable) {
        check.detail = source;
        return PatchStatus::CantOpenOld;
      }
      if (old.opened && !old.crc) {
        check.detail = source + " is larger than a module describes";
        return PatchStatus::IncorrectOld;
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

  // A file under the NEW name that holds neither OLD nor NEW, nor contents
  // any module of the patch knows, is the user's own; an empty one holds
  // nothing to keep.
  bool isUsersOwn(const FileView& target) const {
    return target.crc && target.copy.size > 0 &&
           std::find(known_.begin(), known_.end(), *target.crc) == known_.end();
  }

  // The user's file under `newName` kept aside under the backup names of
  // that name, as the installer keeps it right before it writes NEW.
  void keepAside(const FileView& target, const std::string& newName, ModuleCheck& check) {
    check.keptAside = nameBackup(newName, target);
  }

  // Names the backup copy of `target` from `name` as the installer would:
  // the first free candidate, or the last one when all are taken; places
  // the copy when `target` holds a readable file, and returns the name.
  std::string nameBackup(const std::string& name, const FileView& target) {
    const std::string base = backupBase(name);
    int index = 0;
    while (index < kBackupCandidates - 1 && folder_.exists(backupCandidate(base, index))) ++index;
    const std::string backup = backupCandidate(base, index);
    if (target.crc) {
      PlannedFile copy = target.copy;
      copy.madeBy = number_;
      folder_.place(backup, copy);
    }
    return backup;
  }

  PatchStatus writeNewFile(const ModuleHeader& header, uint32_t offset, SourceStream& old,
                           const std::string& newName, ModuleCheck& check) {
    if (!folder_.canCreate(newName)) {
      check.detail = "a part of the way to " + newName + " is no folder";
      return PatchStatus::CantCreateNew;
    }
    folder_.makeFolders(newName);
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
  std::vector<uint32_t> known_;
  // OLD names of copies that failed: no later module replaces them.
  std::vector<std::string> protected_;
  int number_ = 0;  // of the module being run, from 1
};

// Marks the modules whose NEW name a later module installs or finds in
// place, and gives the installer's exit status for the run.
int judgeRun(std::vector<ModuleCheck>& modules, const DryRun& dryRun) {
  for (std::size_t i = 0; i < modules.size(); ++i) {
    ModuleCheck& check = modules[i];
    if (!check.named) continue;
    check.madeGoodLater =
        std::any_of(modules.begin() + static_cast<std::ptrdiff_t>(i) + 1, modules.end(),
                    [&](const ModuleCheck& later) {
                      return later.named && later.succeeds() &&
                             dryRun.sameFile(later.newName, check.newName);
                    });
  }
  if (!modules.empty() && modules.back().status == PatchStatus::HeaderFault) {
    return kExitHeaderFault;
  }
  for (std::size_t i = modules.size(); i-- > 0;) {
    if (!modules[i].succeeds() && !modules[i].madeGoodLater) {
      return moduleExitStatus(modules[i].status);
    }
  }
  return modules.empty() ? 0 : moduleExitStatus(modules.back().status);
}

}  // namespace

int moduleExitStatus(PatchStatus status) {
  switch (status) {
    case PatchStatus::HeaderFault: return kExitHeaderFault;
    case PatchStatus::Ok: return kExitInstalled;
    case PatchStatus::OutOfMemory: return kExitOutOfMemory;
    default: return static_cast<int>(status);
  }
}

CheckRun checkPatch(const std::string& path, const PatchInfo& patch, const std::string& folder,
                    const std::string& password,
                    const std::function<void(std::size_t index)>& moduleStarts) {
  CheckRun run;
  run.moduleCount = patch.modules.size();
  const auto archive = platform::InputFile::open(path);
  if (!archive) {
    run.exitStatus = static_cast<int>(PatchStatus::CantOpenArchive);
    return run;
  }
  DryRun dryRun(patch, *archive, folder, password);
  for (std::size_t i = 0; i < patch.modules.size(); ++i) {
    if (moduleStarts) moduleStarts(i);
    ModuleCheck check = dryRun.runModule(i);
    if (!dryRun.unchecked().empty()) {
      run.unchecked = dryRun.unchecked();
      break;
    }
    run.modules.push_back(std::move(check));
    if (run.modules.back().status == PatchStatus::HeaderFault) break;
  }
  run.exitStatus = judgeRun(run.modules, dryRun);
  return run;
}

bool runSucceeds(const CheckRun& run) {
  return run.modules.size() == run.moduleCount &&
         std::none_of(run.modules.begin(), run.modules.end(),
                      [](const ModuleCheck& check) { return check.failsForGood(); });
}

bool alreadyPatched(const CheckRun& run) {
  return runSucceeds(run) &&
         std::none_of(run.modules.begin(), run.modules.end(), [](const ModuleCheck& check) {
           return check.status == PatchStatus::Ok;
         });
}

}  // namespace zpt
