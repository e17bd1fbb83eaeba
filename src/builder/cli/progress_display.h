// Progress of long work on the terminal: a percentage on standard error,
// redrawn in place, and only when standard error is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zpt {

class ProgressDisplay {
 public:
  explicit ProgressDisplay(bool enabled);
  ~ProgressDisplay() { clear(); }
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // Shows `label` and done/total as a percentage once the work has taken
  // long enough to be worth watching.
  void show(const std::string& label, uint64_t done, uint64_t total);
  // Removes what was drawn.
  void clear();

 private:
  bool enabled_;
  bool drawn_ = false;
  std::string label_;
  int lastPercent_ = -1;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace zpt
