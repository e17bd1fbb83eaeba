// RunOutcome: the exit status of an install run, from what each module
// ended with.
#pragma once

#include <string>
#include <vector>

namespace zpt {

// A module failed for good when it ended with neither success nor "already
// patched" and no later module of the run installed or found in place the
// same NEW name (a chain's rerun, whose links fail because later modules
// find their names in place, thus failed nowhere). The run ends with the
// status of the last module that failed for good; without one, with the
// last module's own (1 when it installed, 11 when it found its NEW file in
// place), so a script sees a failure even when later modules succeed.
class RunOutcome {
 public:
  // The module with the NEW name `newName` (empty when its header could not
  // be read) ended with `exitStatus` (1 for success, as the run reports it).
  void note(const std::string& newName, int exitStatus);
  int exitStatus() const;

 private:
  struct Module {
    std::string newName;
    int exitStatus;
  };
  bool madeGoodLater(std::size_t index) const;
  std::vector<Module> modules_;
};

}  // namespace zpt
