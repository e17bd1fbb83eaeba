/*
 * Keeps each module's NEW name and status in run order, then picks the run's exit status by
 * looking back from the last module for a failure that no later success on the same file made
 * good.
 */
#include "front/run_outcome.h"

#include "platform/platform.h"

namespace zpt {
namespace {

constexpr int kInstalled = 1;
constexpr int kAlreadyPatched = 11;

bool succeeded(int exitStatus) {
  return exitStatus == kInstalled || exitStatus == kAlreadyPatched;
}

}  // namespace

void RunOutcome::note(const std::string& newName, int exitStatus) {
  modules_.push_back({newName, exitStatus});
}

bool RunOutcome::madeGoodLater(std::size_t index) const {
  const std::string& name = modules_[index].newName;
  // Without a name nothing can be matched, so such a failure stands.
  if (name.empty()) return false;
  for (std::size_t later = index + 1; later < modules_.size(); ++later) {
    if (succeeded(modules_[later].exitStatus) && platform::sameFile(modules_[later].newName, name)) {
      return true;
    }
  }
  return false;
}

int RunOutcome::exitStatus() const {
  // The test comes before the decrement, so the unsigned index stops after 0 without wrapping.
  // With a=5, b=1, a=11, the failure of a is made good by the third module and the run returns 11;
  // with a=5, b=1 it returns 5.
  for (std::size_t i = modules_.size(); i-- > 0;) {
    if (!succeeded(modules_[i].exitStatus) && !madeGoodLater(i)) return modules_[i].exitStatus;
  }
  return modules_.empty() ? 0 : modules_.back().exitStatus;
}

}  // namespace zpt
