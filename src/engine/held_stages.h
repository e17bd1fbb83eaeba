// HeldStages: the stages of a run's chains that are held as descriptions
// (stage.h) instead of files, under the names they would have had, and the
// spill their decoded bytes go to. A held stage is written out as a file
// only when something needs it there: a module fails, or the run ends with
// it in place, or a module would use it otherwise than a chain does. Then
// everything on disk is as if each module had run alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/stage.h"
#include "platform/platform.h"

namespace zpt {

class KnownSums;

struct HeldStage {
  std::string name;
  Stage stage;
  uint32_t crc = 0;
  // What the file would have been given: its times, and whether a later
  // module of the run replaces it (then its flush waits, as for a file).
  int32_t accessTime = 0;
  int32_t modifyTime = 0;
  bool replacedLater = true;
};

class HeldStages {
 public:
  // The stage held under `name` (compared as the file system does), or null.
  const HeldStage* find(const std::string& name) const;
  // Holds `stage` under its name, in place of one held there before.
  void hold(HeldStage stage);
  // A module replaced the file under `name`: a stage held there is gone.
  void replaced(const std::string& name);
  // Writes the stage held under `name` out as a file, if one is, and stops
  // holding it; false when that failed. `sums` notes what was written.
  bool writeOut(const std::string& name, KnownSums* sums);
  // Writes out every stage still held.
  void writeOutAll(KnownSums* sums);

  // The spill of the chain that ends in a file under `endName`: a file being
  // written to replace it, made like the file that chain's last link writes
  // (`modeDonor` is the chain's first OLD), the first time it is asked for.
  // Null when it cannot be made.
  struct Spill {
    std::string endName;
    std::unique_ptr<platform::ReplacementFile> file;
    std::shared_ptr<platform::InputFile> reader;
  };
  Spill* spillFor(const std::string& endName, const platform::InputFile* modeDonor);
  // The chain's first OLD, kept with the stamp it had when the chain began:
  // its pieces are trusted only while it is unchanged.
  void keepRoot(const std::shared_ptr<platform::InputFile>& root);
  bool rootUnchanged() const;
  const platform::InputFile* root() const { return root_.get(); }

 private:
  std::vector<HeldStage> held_;
  std::unique_ptr<Spill> spill_;
  std::shared_ptr<platform::InputFile> root_;
  platform::FileStamp rootStamp_;
};

}  // namespace zpt
