// RunState: what the modules of one run of the installer tell the modules
// after them, beyond the sums of the files (KnownSums).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/held_stages.h"

namespace zpt {

class RunState {
 public:
  // The patch knows these contents: the OLD or the NEW file of one of its
  // modules, by CRC-32. A file found under a name the run writes that holds
  // contents the patch knows is not a user's own (a chain's stage left by a
  // run that was stopped, say), so it needs no copy kept aside.
  void noteKnownContents(uint32_t crc) { known_.push_back(crc); }
  bool knowsContents(uint32_t crc) const;

  // A module that was to keep a copy of the file `name` under another name
  // failed: no later module of the run replaces that file, whose contents
  // would otherwise be nowhere (a chain then leaves its original alone).
  void protect(const std::string& name) { protected_.push_back(name); }
  bool isProtected(const std::string& name) const;

  // The chains' stages this run holds as descriptions.
  HeldStages& stages() { return stages_; }

 private:
  HeldStages stages_;
  std::vector<uint32_t> known_;
  std::vector<std::string> protected_;
};

}  // namespace zpt
