/*
 * Settles on one time in whole seconds and stores it as both times of the module. A time given by
 * the user is taken as it is, without a look at NEW or the environment; otherwise NEW's
 * modification time is used, lowered to the environment's limit if that is earlier.
 */
#include "builder/pair/stored_times.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/platform.h"

namespace zpt {
namespace {

// SOURCE_DATE_EPOCH: nothing when unset or empty; false when it is set to
// anything but a count of seconds.
bool sourceDateEpoch(std::optional<int64_t>& epoch, std::string& error) {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (!text || *text == '\0') return true;
  char* end = nullptr;
  // Cleared first, because strtoll sets errno on overflow but never resets it on success.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  // Trailing text such as the "x" of "12x" leaves end short of the terminator.
  if (*end != '\0' || errno != 0 || value < 0) {
    error = std::string("SOURCE_DATE_EPOCH is \"") + text + "\", not seconds since 1970";
    return false;
  }
  epoch = value;
  return true;
}

// Whole seconds, rounded down as the system rounds times before 1970.
int64_t secondsOf(int64_t nanos) {
  constexpr int64_t kNanosPerSecond = 1000000000;
  // Division truncates towards zero, so a negative remainder takes one more off: -1500000000 gives
  // -1, then -2.
  return nanos / kNanosPerSecond - (nanos % kNanosPerSecond < 0 ? 1 : 0);
}

}  // namespace

bool storedTimes(const FileSource& newSource, const ModuleOptions& options, StoredTimes& times,
                 std::string& error) {
  int64_t seconds = 0;
  if (options.modifyTime) {
    seconds = *options.modifyTime;
  } else {
    platform::OpenFailure why;
    const auto file = newSource.open(&why);
    // A file that did not open gets a default stamp, so one test covers both failures.
    const platform::FileStamp stamp = file ? file->stamp() : platform::FileStamp{};
    if (stamp.empty()) {
      error = "cannot read the times of " + newSource.path + ": " + platform::openFailureText(why);
      return false;
    }
    std::optional<int64_t> epoch;
    if (!sourceDateEpoch(epoch, error)) return false;
    const int64_t own = secondsOf(stamp.modifyNanos);
    seconds = epoch ? std::min(own, *epoch) : own;
  }
  error = checkStoredTime(seconds, "the time of " + newSource.path);
  if (!error.empty()) {
    error += "; give --mtime";
    return false;
  }
  times.accessTime = times.modifyTime = static_cast<int32_t>(seconds);
  return true;
}

}  // namespace zpt
