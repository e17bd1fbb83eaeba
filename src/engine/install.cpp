// Patcher::installModule: checks a module against its archive, its password
// and the files on disk, keeps a backup copy, and rebuilds the NEW file.
//
// The NEW file is written beside the file it replaces, with no name of its
// own, and takes that file's place in one rename only once its CRC-32 is
// right: a failure or a kill at any point leaves the old file whole. A
// backup copy likewise gets its name only once it is whole, and never takes
// the name of an existing entry except the last one, ".O99", by rename.
#include <optional>
#include <string>

#include "engine/file_crc.h"
#include "engine/held_stages.h"
#include "engine/known_sums.h"
#include "engine/module_reader.h"
#include "engine/patcher.h"
#include "engine/run_state.h"
#include "module/backup_name.h"
#include "module/crc32.h"
#include "platform/platform.h"

namespace zpt {
namespace {

// A path without any '.' that names nothing gets the archive extension.
std::string archiveFileName(std::string path) {
  if (path.find('.') == std::string::npos && !platform::exists(path)) path += ".ZPT";
  return path;
}

// The first backup candidate for `base` that names nothing, or
// kBackupCandidates when every one is taken.
int firstFreeCandidate(const std::string& base) {
  int index = 0;
  while (index < kBackupCandidates && platform::exists(backupCandidate(base, index))) ++index;
  return index;
}

void show(std::string_view text) { platform::writeConsole(text); }

}  // namespace

PatchStatus Patcher::installModule(std::string archivePath, std::string& oldNameOverride,
                                   std::string& newNameOverride) {
  const auto archive = platform::InputFile::open(archiveFileName(std::move(archivePath)));
  if (!archive) return fail(PatchStatus::CantOpenArchive);
  return installModule(*archive, oldNameOverride, newNameOverride);
}

PatchStatus Patcher::installModule(SourceStream& archive, std::string& oldNameOverride,
                                   std::string& newNameOverride) {
  ModuleHeader header;
  if (const PatchStatus status = readModule(archive, header); status != PatchStatus::Ok) {
    return status;
  }
  if (!producer_.empty()) show("ZPT file produced by: " + producer_ + "\r\n");
  if (newNameOverride.empty()) newNameOverride = newName_;
  if (oldNameOverride.empty()) oldNameOverride = oldName_;
  if (verbose_ != 0) show("Patching " + newNameOverride + "...\r\n");
  const std::string source = oldNameOverride;
  const PatchStatus status = installFiles(archive, header, oldNameOverride, newNameOverride);
  if (!runState_) return status;
  const bool failed = status != PatchStatus::Ok && status != PatchStatus::AlreadyPatched;
  // A module that keeps a copy of its OLD file under another name and
  // fails leaves that file to no later module of the run.
  const bool keepsCopy = header.oldCrc == header.newCrc && !platform::sameFile(source, newNameOverride);
  if (keepsCopy && failed) runState_->protect(source);
  // What a failed module leaves is what it would leave had every module
  // run alone: the stages held in place are written out.
  if (failed) runState_->stages().writeOutAll(knownSums_);
  if (status == PatchStatus::Ok && chainRole_ != ChainRole::Link) {
    runState_->stages().replaced(newNameOverride);
  }
  return status;
}

// Reads and judges the module before any file but the archive is looked at.
// Leaves `archive` at the first control byte.
PatchStatus Patcher::readModule(SourceStream& archive, ModuleHeader& header) {
  archive.seek(moduleOffset_);
  ModuleTexts texts;
  const PatchStatus status = judgeModule(archive, password_, header, texts);
  if (status == PatchStatus::HeaderFault) show("Fault!\r\n");
  if (status != PatchStatus::Ok) return fail(status);
  // An unprotected module is decoded with the empty password, whatever was given.
  if (header.passwordCrc == 0) password_.clear();
  producer_ = std::move(texts.producer);
  oldName_ = std::move(texts.oldName);
  newName_ = std::move(texts.newName);
  comment_ = std::move(texts.comment);
  return PatchStatus::Ok;
}

// A stage held under a name serves as the OLD of a chain's next link and
// as the file a later module replaces; used any other way (read by another
// module, or to be kept aside) it is written out first.
void Patcher::writeOutHeldStagesUsedOtherwise(const ModuleHeader& header,
                                               const std::string& oldName,
                                               const std::string& newName) {
  HeldStages& held = runState_->stages();
  if (chainRole_ == ChainRole::None && held.find(oldName)) held.writeOut(oldName, knownSums_);
  const HeldStage* target = held.find(newName);
  if (target && (platform::sameFile(oldName, newName) || target->crc == header.oldCrc)) {
    held.writeOut(newName, knownSums_);
  }
}

PatchStatus Patcher::installFiles(SourceStream& archive, const ModuleHeader& header,
                                  std::string& oldName, const std::string& newName) {
  if (runState_) writeOutHeldStagesUsedOtherwise(header, oldName, newName);
  const HeldStage* heldTarget = runState_ ? runState_->stages().find(newName) : nullptr;
  // The file bearing the NEW name is read once: the backup copy is made of
  // exactly what its CRC-32 was taken of, even if another run replaces it.
  platform::OpenFailure targetFailure = platform::OpenFailure::None;
  std::unique_ptr<platform::InputFile> target;
  if (!heldTarget) target = platform::InputFile::open(newName, &targetFailure);
  // Neither read nor replaced: a FIFO, a device, a folder, or a link that
  // another account may have planted.
  if (targetFailure == platform::OpenFailure::NotRegular) return fail(PatchStatus::CantCreateNew);
  // A name that names nothing, or a file that cannot be read or is larger
  // than a module can describe, has no CRC-32: it is neither patched
  // already nor a copy of OLD.
  std::optional<uint32_t> targetCrc;
  platform::FileStamp targetStamp;
  if (heldTarget) targetCrc = heldTarget->crc;
  if (target) targetCrc = sumOf(*target, &targetStamp);
  if (targetCrc == header.newCrc) return fail(PatchStatus::AlreadyPatched);
  if (!comment_.empty()) show(comment_ + "\r\n");
  // Checked before any copy is kept, so that a refusal changes nothing: a
  // folder any account may change at will, a file protected by a failed
  // copy, a file too large to read to its end and so to keep a copy of.
  if (!platform::mayBeWritten(newName) || (runState_ && runState_->isProtected(newName)) ||
      (target && !targetCrc)) {
    return fail(PatchStatus::CantCreateNew);
  }

  // A backup copy becomes OLD: the copy itself is read, and its CRC-32 was
  // taken while it was made, or is the target's where the system copied
  // the target unchanged since it was summed.
  std::unique_ptr<platform::InputFile> oldFile;
  uint32_t oldCrc = 0;
  bool backupKept = false;
  // OLD as it was when summed; a backup copy's stamp moves as it is named,
  // so it has none.
  platform::FileStamp oldStamp;
  const HeldStage* heldOld =
      runState_ && chainRole_ != ChainRole::None ? runState_->stages().find(oldName) : nullptr;
  if (platform::sameFile(oldName, newName) || targetCrc == header.oldCrc) {
    const Summed summedTarget{targetCrc.value_or(0), targetStamp};
    if (!keepBackup(target, summedTarget, oldName, newName, oldFile, oldCrc)) {
      return fail(PatchStatus::CantOpenOld);
    }
    backupKept = true;
  } else if (heldOld) {
    oldCrc = heldOld->crc;
  } else {
    platform::OpenFailure oldFailure;
    oldFile = platform::InputFile::open(oldName, &oldFailure);
    if (!oldFile && oldFailure != platform::OpenFailure::Unreadable) {
      return fail(PatchStatus::CantOpenOld);
    }
    // A file that exists but cannot be read sums to 0; one larger than a
    // module can describe is no module's OLD.
    if (oldFile) {
      const std::optional<uint32_t> sum = sumOf(*oldFile, &oldStamp, true);
      if (!sum) return fail(PatchStatus::IncorrectOld);
      oldCrc = *sum;
    }
  }
  if (oldCrc != header.oldCrc) return fail(PatchStatus::IncorrectOld);
  if (!oldFile && !heldOld) return fail(PatchStatus::CantOpenOld);
  if (platform::sameFile(oldName, newName)) return fail(PatchStatus::SameFile);
  if (target && !backupKept && isUsersOwn(*target, *targetCrc)) {
    std::string keptAs = newName;
    std::unique_ptr<platform::InputFile> copy;
    uint32_t copyCrc = 0;
    if (!keepBackup(target, {*targetCrc, targetStamp}, keptAs, newName, copy, copyCrc)) {
      return fail(PatchStatus::CantCreateNew);
    }
  }
  // Read in full by now; some systems replace no file that is still open.
  target.reset();
  if (chainRole_ != ChainRole::None && runState_ && !backupKept) {
    return writeChained(archive, header, heldOld, std::move(oldFile), oldStamp, oldName, newName);
  }
  return writeNewFile(archive, header, *oldFile, oldStamp, newName, backupKept);
}

// A chain's link or end, its OLD a stage held or the chain's first OLD: its
// NEW is made a stage, the bytes it decodes going to the spill. Where that
// cannot be, OLD is written out and the module runs as any other.
PatchStatus Patcher::writeChained(SourceStream& archive, const ModuleHeader& header,
                                  const HeldStage* heldOld,
                                  std::unique_ptr<platform::InputFile> oldFile,
                                  const platform::FileStamp& oldStamp,
                                  const std::string& oldName, const std::string& newName) {
  HeldStages& held = runState_->stages();
  std::shared_ptr<platform::InputFile> root;
  Stage rootStage;
  // The chain's first OLD stands for its pieces only while its sum holds.
  const bool rootHeld = oldFile && !oldStamp.empty() && !oldStamp.writableByOthers;
  if (!heldOld && rootHeld) {
    root = std::move(oldFile);
    rootStage = Stage(root, root->size());
    held.keepRoot(root);
  }
  HeldStages::Spill* spill =
      heldOld || root ? held.spillFor(chainEnd_, root ? root.get() : held.root()) : nullptr;
  if (!spill) {
    if (heldOld) {
      if (!held.writeOut(oldName, knownSums_)) return fail(PatchStatus::CantOpenOld);
      oldFile = platform::InputFile::open(oldName);
      if (!oldFile) return fail(PatchStatus::CantOpenOld);
      return writeNewFile(archive, header, *oldFile, {}, newName, false);
    }
    if (root) oldFile = root->reopen();
    if (!oldFile) return fail(PatchStatus::CantOpenOld);
    return writeNewFile(archive, header, *oldFile, oldStamp, newName, false);
  }
  const Stage& oldStage = heldOld ? heldOld->stage : rootStage;
  StageSource source(oldStage);
  StageSink sink(source, oldStage, *spill->file, spill->reader);
  // Stretches copied count with OLD's sum, known exactly: a stage's was
  // reckoned as it was made, the first OLD's checked under its stamp.
  CrcTakingSink checked(sink);
  const PatchStatus decoded = decodeBlocks(header, source, checked, archive, header.oldCrc);
  if (decoded != PatchStatus::Ok) return fail(decoded);
  if (!sink.finish() || checked.crc() != header.newCrc || !held.rootUnchanged()) {
    return fail(PatchStatus::NewCorrupted);
  }
  if (chainRole_ == ChainRole::End) return placeChainEnd(header, sink.made(), *spill, newName);
  held.hold({newName, std::move(sink.made()), header.newCrc, header.accessTime, header.modifyTime,
             newFileReplacedLater_});
  return PatchStatus::Ok;
}

// The file a chain makes: the spill itself where the last link's NEW is all
// of it in order, as it is for a chain, else a file of its own.
PatchStatus Patcher::placeChainEnd(const ModuleHeader& header, const Stage& made,
                                   HeldStages::Spill& spill, const std::string& newName) {
  HeldStages& held = runState_->stages();
  std::unique_ptr<platform::ReplacementFile> file = std::move(spill.file);
  if (!made.isFrontOf(*spill.reader) || made.size() != file->size()) {
    file = platform::ReplacementFile::create(newName, held.root(),
                                             platform::ReplacementFile::MissingFolders::Make);
    if (!file) return fail(PatchStatus::CantCreateNew);
    uint32_t crc = 0;
    if (!writeStage(made, *file, crc) || crc != header.newCrc) return fail(PatchStatus::NewCorrupted);
  }
  if (!file->finish(header.accessTime, header.modifyTime)) return fail(PatchStatus::NewCorrupted);
  if (!file->commit()) return fail(PatchStatus::CantCreateNew);
  if (knownSums_) knownSums_->note(file->stamp(), header.newCrc);
  held.replaced(newName);
  return PatchStatus::Ok;
}

// A file under the NEW name that holds neither OLD nor NEW (nor contents
// any other module of the run knows, as a chain's stages) is the user's
// own: it is kept aside before it is replaced. An empty file holds nothing
// to keep.
bool Patcher::isUsersOwn(const platform::InputFile& target, uint32_t crc) const {
  return target.size() > 0 && !(runState_ && runState_->knowsContents(crc));
}

// Copies `target` to the first free backup name of `oldName`, which then
// becomes the backup's name (the OLD name, where the copy is OLD). Another run may take that name meanwhile: the copy
// then takes the next free one. False when no copy could be kept.
bool Patcher::keepBackup(std::unique_ptr<platform::InputFile>& target, const Summed& summed,
                         std::string& oldName, const std::string& newName,
                         std::unique_ptr<platform::InputFile>& copy, uint32_t& copyCrc) {
  const std::string base = backupBase(oldName);
  int index = firstFreeCandidate(base);
  const int lastIndex = kBackupCandidates - 1;
  oldName = backupCandidate(base, index < lastIndex ? index : lastIndex);
  show("Renaming: " + newName + " to " + oldName + "\r\n");
  if (!target) return false;
  copyCrc = 0;
  bool copiedUnseen = false;
  // The system may copy the file unseen only where the sum taken before
  // still holds for it afterwards.
  const bool sumHolds = !summed.stamp.empty() && !summed.stamp.writableByOthers;
  const auto backup = platform::BackupCopy::make(
      *target, oldName,
      [&copyCrc](const uint8_t* piece, std::size_t size) {
        copyCrc = crc32Update(piece, size, copyCrc);
      },
      sumHolds ? &copiedUnseen : nullptr);
  if (!backup) return false;
  copy = backup->contents();
  if (!copy) return false;
  if (copiedUnseen) {
    copyCrc = target->stamp() == summed.stamp ? summed.crc : crc32OfStream(*copy, nullptr, true);
  }
  // Copied in full: closed before the copy is placed, which may replace it.
  target.reset();
  for (; index < kBackupCandidates; ++index) {
    const std::string name = backupCandidate(base, index);
    const auto placed = backup->placeAs(name);
    if (placed == platform::BackupCopy::Placed::Failed) return false;
    if (placed == platform::BackupCopy::Placed::Done) {
      oldName = name;
      return true;
    }
  }
  // Every name is taken: the last one is replaced, never written into.
  oldName = backupCandidate(base, lastIndex);
  return backup->placeOver(oldName);
}

PatchStatus Patcher::writeNewFile(SourceStream& archive, const ModuleHeader& header,
                                  platform::InputFile& oldFile,
                                  const platform::FileStamp& oldStamp,
                                  const std::string& newName, bool backupKept) {
  // A NEW name in folders that are not there yet (a release that adds
  // folders) has them made.
  const auto newFile = platform::ReplacementFile::create(
      newName, &oldFile, platform::ReplacementFile::MissingFolders::Make);
  if (!newFile) return fail(PatchStatus::CantCreateNew);
  // A file that replaces the one a backup was kept of stays durable.
  if (newFileReplacedLater_ && !backupKept) newFile->deferFlush();
  // Every byte reaches the file or finish() fails, so the sum of what was
  // written is the sum of the file. Stretches of OLD copied by the system
  // count with the sum OLD had when it was checked: where OLD has a stamp
  // to show that it did not change since, and no other account could
  // change it within one tick of the clock.
  CrcTakingSink checkedFile(*newFile);
  const bool oldHeld = !oldStamp.empty() && !oldStamp.writableByOthers;
  const PatchStatus decoded =
      decodeBlocks(header, oldFile, checkedFile, archive,
                   oldHeld ? std::optional<uint32_t>(header.oldCrc) : std::nullopt);
  if (decoded != PatchStatus::Ok) return fail(decoded);
  const bool oldChanged = checkedFile.copiedBytes() > 0 && oldFile.stamp() != oldStamp;
  if (!newFile->finish(header.accessTime, header.modifyTime) ||
      checkedFile.crc() != header.newCrc || oldChanged) {
    return fail(PatchStatus::NewCorrupted);
  }
  if (!newFile->commit()) return fail(PatchStatus::CantCreateNew);
  if (knownSums_) knownSums_->note(newFile->stamp(), header.newCrc);
  return PatchStatus::Ok;
}

// The CRC-32 of `file`: taken from the run's known sums where the file is
// found there unchanged, else read, and noted when the whole file was read
// without a change to it meanwhile; nothing for a file larger than a
// module's sizes can describe. `heldAt`, where given, receives the
// stamp under which the sum holds, or an empty one. `decodedNext`: the file
// is OLD, whose front the decoder reads from memory.
std::optional<uint32_t> Patcher::sumOf(platform::InputFile& file, platform::FileStamp* heldAt,
                                       bool decodedNext) {
  const platform::FileStamp before = file.stamp();
  if (heldAt) *heldAt = before;
  // Not read to its end: such a file would keep the run for hours (a
  // sparse one takes no room), and no module's CRC-32 describes it.
  if (file.size() > UINT32_MAX) {
    if (heldAt) *heldAt = {};
    return std::nullopt;
  }
  if (knownSums_) {
    if (const std::optional<uint32_t> known = knownSums_->find(before)) return *known;
  }
  uint64_t summed = 0;
  const uint32_t crc = crc32OfStream(file, &summed, decodedNext);
  const bool whole = summed == before.size && file.stamp() == before;
  if (whole && knownSums_) knownSums_->note(before, crc);
  if (!whole && heldAt) *heldAt = {};
  return crc;
}

}  // namespace zpt
