/*
 * Supplies two progress displays without state of their own, a console bar and a silent one, each
 * a single shared object.
 */
#include "engine/progress.h"

#include "platform/platform.h"

namespace zpt {
namespace {

class ProgressBar final : public ProgressHooks {
 public:
  // Draws the whole 11-cell bar, then returns to its first cell.
  void start(Patcher&) override {
    // The carriage return takes the cursor back, and the shorter text then stops where the first
    // mark belongs.
    platform::writeConsole("Working: 0% |     +     | 100%\r");
    platform::writeConsole("Working: 0% |");
  }
  void step(Patcher&) override { platform::writeOutput("#"); }
  void finish(Patcher&) override { platform::writeConsole("\r\n"); }
};

class Silent final : public ProgressHooks {
 public:
  void start(Patcher&) override {}
  void step(Patcher&) override {}
  void finish(Patcher&) override {}
};

}  // namespace

ProgressHooks& defaultProgressDisplay() {
  // Lives until the program ends, so callers may keep the reference.
  static ProgressBar bar;
  return bar;
}

ProgressHooks& silentProgress() {
  static Silent silent;
  return silent;
}

}  // namespace zpt
