// Progress of long work on the terminal: what is being made, its phase and
// a percentage where the phase is measured, and the seconds it has taken,
// on standard error, redrawn in place at least once a second, and only
// when standard error is a terminal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zpt {

class ProgressDisplay {
 public:
  explicit ProgressDisplay(bool enabled);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // Shows `label` (what is being made) in `phase`, done/total as a
  // percentage when total is not 0, once the work has taken long enough to
  // be worth watching. From any thread.
  void show(const std::string& label, const std::string& phase, uint64_t done, uint64_t total);
  // Removes what was drawn.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  // Draws the current state; the lock is held.
  void draw();
  // Redraws once a second while nothing else does, so the seconds move
  // whatever the work reports.
  void tick();

  bool enabled_;
  std::mutex lock_;
  std::condition_variable stop_;
  bool stopping_ = false;
  bool drawn_ = false;
  std::string label_;
  std::string phase_;
  int percent_ = -1;  // -1: not measured
  Clock::time_point start_;
  Clock::time_point labelStart_;
  Clock::time_point lastDraw_;
  std::thread ticker_;
};

}  // namespace zpt
