#include "builder/cli/progress_display.h"

#include <algorithm>

#include "platform/platform.h"

namespace zpt {
namespace {

// Quick work shows nothing at all.
constexpr auto kQuietStart = std::chrono::milliseconds(400);
constexpr std::size_t kWidth = 72;

}  // namespace

ProgressDisplay::ProgressDisplay(bool enabled)
    : enabled_(enabled && platform::consoleIsTerminal()), start_(std::chrono::steady_clock::now()) {}

void ProgressDisplay::show(const std::string& label, uint64_t done, uint64_t total) {
  if (!enabled_ || total == 0 || std::chrono::steady_clock::now() - start_ < kQuietStart) return;
  if (label != label_) {
    label_ = label;
    lastPercent_ = -1;
  }
  // The work to do is an estimate that may grow: never show less than before.
  const int percent =
      std::max(lastPercent_, static_cast<int>(std::min<uint64_t>(100, done * 100 / total)));
  if (percent == lastPercent_ && drawn_) return;
  lastPercent_ = percent;
  std::string text = label.substr(0, kWidth - 6) + " " + std::to_string(percent) + "%";
  text.resize(kWidth, ' ');
  platform::writeConsole("\r" + text);
  drawn_ = true;
}

void ProgressDisplay::clear() {
  if (!drawn_) return;
  platform::writeConsole("\r" + std::string(kWidth, ' ') + "\r");
  drawn_ = false;
  lastPercent_ = -1;
}

}  // namespace zpt
