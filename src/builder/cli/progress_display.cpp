/*
 * Keeps one console line up to date from two sides: show() records what the work reports and draws
 * when the percentage moves, while a ticker thread redraws when nothing has been drawn for a
 * while. Both change the state and draw under one lock. The destructor stops the thread first and
 * wipes the line last, so nothing is drawn after it.
 */
#include "builder/cli/progress_display.h"

#include <algorithm>

#include "platform/platform.h"

namespace zpt {
namespace {

// Quick work shows nothing at all.
constexpr auto kQuietStart = std::chrono::milliseconds(400);
// Polled every kPoll, so that no second passes without a redraw.
constexpr auto kRedraw = std::chrono::milliseconds(800);
constexpr auto kPoll = std::chrono::milliseconds(200);
constexpr std::size_t kWidth = 72;

}  // namespace

ProgressDisplay::ProgressDisplay(bool enabled)
    : enabled_(enabled && platform::consoleIsTerminal()),
      start_(Clock::now()),
      labelStart_(start_),
      lastDraw_(start_) {
  // Started last, since the thread uses the members set above.
  if (enabled_) ticker_ = std::thread([this] { tick(); });
}

ProgressDisplay::~ProgressDisplay() {
  if (ticker_.joinable()) {
    {
      const std::lock_guard<std::mutex> held(lock_);
      stopping_ = true;
    }
    // The lock is released by now: tick() needs it to wake and return, so joining while holding it
    // would never end.
    stop_.notify_one();
    ticker_.join();
  }
  clear();
}

void ProgressDisplay::show(const std::string& label, const std::string& phase, uint64_t done,
                           uint64_t total) {
  if (!enabled_) return;
  const std::lock_guard<std::mutex> held(lock_);
  if (label != label_) {
    label_ = label;
    labelStart_ = Clock::now();
    // Emptied so that the same phase under a new label still resets the percentage below.
    phase_.clear();
  }
  if (phase != phase_) {
    phase_ = phase;
    percent_ = -1;
  }
  // The work to do is an estimate that may grow: never show less than before.
  const int percent =
      total == 0 ? -1
                 : std::max(percent_, static_cast<int>(std::min<uint64_t>(100, done * 100 / total)));
  if (percent == percent_ && drawn_ && Clock::now() - lastDraw_ < kRedraw) return;
  // After 500 of 1000 (50), 600 of a grown 2000 would be 30, but 50 stays.
  percent_ = percent;
  draw();
}

void ProgressDisplay::draw() {
  const Clock::time_point now = Clock::now();
  if (label_.empty() || now - start_ < kQuietStart) return;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now - labelStart_).count();
  std::string state = ": " + phase_;
  if (percent_ >= 0) state += " " + std::to_string(percent_) + "%";
  state += " (" + std::to_string(seconds) + " s)";
  // The label gives way, never the phase: it says what moves.
  const std::size_t room = kWidth > state.size() ? kWidth - state.size() : 0;
  std::string text = label_.substr(0, room) + state;
  // Spaces cover what a longer line left behind.
  text.resize(kWidth, ' ');
  platform::writeConsole("\r" + text);
  drawn_ = true;
  lastDraw_ = now;
}

void ProgressDisplay::tick() {
  std::unique_lock<std::mutex> held(lock_);
  while (!stop_.wait_for(held, kPoll, [this] { return stopping_; })) {
    if (Clock::now() - lastDraw_ >= kRedraw) draw();
  }
}

void ProgressDisplay::clear() {
  const std::lock_guard<std::mutex> held(lock_);
  if (!drawn_) return;
  platform::writeConsole("\r" + std::string(kWidth, ' ') + "\r");
  drawn_ = false;
  percent_ = -1;
}

}  // namespace zpt
