/*
 * Picks the single time that a module stores as both access and modify time. A time given in the
 * options wins, and the environment is then not read; otherwise the NEW file's own modify time is
 * used, capped by SOURCE_DATE_EPOCH.
 */
#include "builder/stored_times.h"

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
  // strtoll reports overflow through errno but never clears it, so an old error would look like a
  // bad number.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || errno != 0 || value < 0) {
    error = std::string("SOURCE_DATE_EPOCH is \"") + text + "\", not seconds since 1970";
    return false;
  }
  epoch = value;
  return true;
}

}  // namespace

bool storedTimes(const std::string& newPath, const ModuleOptions& options, StoredTimes& times,
                 std::string& error) {
  int64_t seconds = 0;
  if (options.modifyTime) {
    seconds = *options.modifyTime;
  } else {
    platform::FileTimes own;
    if (!platform::fileTimes(newPath, own)) {
      error = "cannot read the times of " + newPath + ": " + platform::lastFailureText();
      return false;
    }
    std::optional<int64_t> epoch;
    if (!sourceDateEpoch(epoch, error)) return false;
    // With an epoch of 1000, a file time of 2000 becomes 1000 and one of 900 stays.
    seconds = epoch ? std::min(own.modifyTime, *epoch) : own.modifyTime;
  }
  error = checkStoredTime(seconds, "the time of " + newPath);
  if (!error.empty()) {
    error += "; give --mtime";
    return false;
  }
  // Narrows to 32 bits, so it must come after the check.
  times.accessTime = times.modifyTime = static_cast<int32_t>(seconds);
  return true;
}

}  // namespace zpt
