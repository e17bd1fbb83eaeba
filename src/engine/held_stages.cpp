/*
 * Keeps stages in a list keyed by file name and turns one into a real file only on request.
 * Lookups match on equal text or on the same file on disk. Writing out decodes the stage again and
 * commits the file only if its CRC-32 still agrees. The spill and the first OLD are kept beside
 * the list, for the stages to draw their bytes from.
 */
#include "engine/held_stages.h"

#include <algorithm>

#include "engine/file_crc.h"
#include "engine/known_sums.h"

namespace zpt {

const HeldStage* HeldStages::find(const std::string& name) const {
  for (const HeldStage& held : held_) {
    if (held.name == name || platform::sameFile(held.name, name)) return &held;
  }
  return nullptr;
}

void HeldStages::hold(HeldStage stage) {
  // Dropping the earlier entry first keeps at most one stage per name.
  replaced(stage.name);
  held_.push_back(std::move(stage));
}

void HeldStages::replaced(const std::string& name) {
  std::erase_if(held_, [&](const HeldStage& held) {
    return held.name == name || platform::sameFile(held.name, name);
  });
}

bool HeldStages::writeOut(const std::string& name, KnownSums* sums) {
  const auto held = std::find_if(held_.begin(), held_.end(), [&](const HeldStage& stage) {
    return stage.name == name || platform::sameFile(stage.name, name);
  });
  if (held == held_.end()) return true;
  // Taken off the list before anything is written, so a failed write leaves the stage no longer
  // held.
  const HeldStage stage = std::move(*held);
  held_.erase(held);
  const platform::InputFile* donor = root_ ? root_.get() : nullptr;
  const auto file = platform::ReplacementFile::create(
      stage.name, donor, platform::ReplacementFile::MissingFolders::Make);
  if (!file) return false;
  if (stage.replacedLater) file->deferFlush();
  uint32_t crc = 0;
  // Read again and summed: a piece whose file changed must not pass.
  if (!writeStage(stage.stage, *file, crc) || crc != stage.crc ||
      !file->finish(stage.accessTime, stage.modifyTime) || !file->commit()) {
    return false;
  }
  if (sums) sums->note(file->stamp(), crc);
  return true;
}

void HeldStages::writeOutAll(KnownSums* sums) {
  // Ends even when a write fails, since writeOut removes the entry either way.
  while (!held_.empty()) {
    const std::string name = held_.front().name;
    writeOut(name, sums);
  }
}

HeldStages::Spill* HeldStages::spillFor(const std::string& endName,
                                        const platform::InputFile* modeDonor) {
  // Once the file has been moved out of the spill, the same name gets a new one.
  if (spill_ && spill_->endName == endName && spill_->file) return spill_.get();
  auto spill = std::make_unique<Spill>();
  spill->endName = endName;
  spill->file = platform::ReplacementFile::create(endName, modeDonor,
                                                  platform::ReplacementFile::MissingFolders::Make);
  if (!spill->file) return nullptr;
  spill->reader = spill->file->contents();
  if (!spill->reader) return nullptr;
  // Replaces the earlier spill only now, so a failure above leaves that one intact.
  spill_ = std::move(spill);
  return spill_.get();
}

void HeldStages::keepRoot(const std::shared_ptr<platform::InputFile>& root) {
  root_ = root;
  rootStamp_ = root->stamp();
}

bool HeldStages::rootUnchanged() const { return !root_ || root_->stamp() == rootStamp_; }

}  // namespace zpt
