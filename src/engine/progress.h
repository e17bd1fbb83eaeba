// Progress of the block decoder: start before the first block, step before
// every block whose index is a multiple of the interval, finish after the last.
#pragma once

namespace zpt {

class Patcher;

class ProgressHooks {
 public:
  virtual ~ProgressHooks() = default;
  virtual void start(Patcher& patcher) = 0;
  virtual void step(Patcher& patcher) = 0;
  virtual void finish(Patcher& patcher) = 0;
};

// The console bar "Working: 0% |     +     | 100%", filled with '#' marks
// written to standard output.
ProgressHooks& defaultProgressDisplay();

// Shows nothing; for decoding in memory.
ProgressHooks& silentProgress();

}  // namespace zpt
