/*
 * Holds the user's choices and the stored names against the limits of the module format. Each
 * check answers with a message, and an empty string means no objection, so callers can run them in
 * turn and stop at the first that speaks. Options are checked without touching a file; a time
 * taken from NEW is checked later, once it has been read.
 */
#include "builder/pair/module_options.h"

#include "module/backup_name.h"
#include "module/crc32.h"
#include "module/format.h"

namespace zpt {
namespace {

// Texts are stored without terminator and read back up to their first NUL.
std::string checkText(const std::string& text, std::size_t maxLength, const std::string& role) {
  if (text.find('\0') != std::string::npos) return role + " contains a NUL byte";
  // The limit is inclusive: a text of exactly maxLength bytes fits.
  if (text.size() > maxLength) {
    return role + " is " + std::to_string(text.size()) + " bytes long; at most " +
           std::to_string(maxLength) + " fit";
  }
  return {};
}

}  // namespace

std::string defaultProducer() { return std::string("zpt ") + ZPT_VERSION; }

std::string checkModuleOptions(const ModuleOptions& options) {
  // The three checks all run before the loop starts; their order only decides which problem is
  // reported first.
  for (const std::string& problem :
       {checkText(options.producer, format::kMaxNameLength, "the producer text"),
        checkText(options.comment, format::kMaxCommentLength, "the comment"),
        checkText(options.password, format::kMaxPasswordLength, "the password")}) {
    if (!problem.empty()) return problem;
  }
  // passwordCrc 0 marks a module without password.
  if (!options.password.empty() && crc32OfString(options.password) == 0) {
    return "this password has the CRC-32 0, which marks an unprotected module; choose another";
  }
  if (options.effort < 1 || options.effort > 9) return "the effort level must be 1 to 9";
  // A size of 0 passes, as it leaves the choice to the block size search.
  if (options.blockSize > format::kMaxBlockSize) {
    return "the block size must be 1 to " + std::to_string(format::kMaxBlockSize);
  }
  if (options.modifyTime) return checkStoredTime(*options.modifyTime, "--mtime");
  return {};
}

std::string checkStoredName(const std::string& name, const std::string& role) {
  if (name.empty()) return "the " + role + " is empty";
  return checkText(name, format::kMaxNameLength, "the " + role + " \"" + name + "\"");
}

std::string checkBackupName(const std::string& oldName) {
  // Folder names stay as they are; only the last part grows.
  const std::string base = backupBase(oldName);
  const std::size_t slash = base.rfind('/');
  // For the base "lib/app.dat" the slash is at 3, so the last part starts at 4 and counts 7 bytes
  // before the suffix. Without a slash the whole name counts.
  const std::size_t lastPart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t longest = base.size() - lastPart + kLongestBackupSuffix;
  if (longest <= kMaxFileNameLength) return {};
  return "the OLD name \"" + oldName + "\" is too long for its backup copy: \"" +
         backupCandidate(base, kBackupCandidates - 1).substr(lastPart) + "\" would be a name of " +
         std::to_string(longest) + " bytes, and file systems allow " +
         std::to_string(kMaxFileNameLength) + "; the patch would never install";
}

// Compared in 64 bits, before the caller narrows the value: 2147483647 passes and 2147483648 is
// refused.
std::string checkStoredTime(int64_t seconds, const std::string& what) {
  if (seconds < INT32_MIN || seconds > INT32_MAX) {
    return what + " (" + std::to_string(seconds) +
           " seconds since 1970) does not fit the module's 32-bit times (years 1901 to 2038)";
  }
  return {};
}

}  // namespace zpt
