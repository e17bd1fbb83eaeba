/*
 * Turns the arguments into one Options value in a single pass, where a later switch adds to or
 * replaces what earlier ones set, and a usage request or an error discards it all.
 */
#include "front/options.h"

namespace zpt {
namespace {

// The password buffer holds 128 bytes; the Patcher keeps at most 127 of them.
constexpr std::size_t kPasswordBuffer = 128;

// Starts from fresh Options, so a listing flag or password read earlier does not survive an early
// end.
Options ending(Options::Outcome outcome) {
  Options options;
  options.outcome = outcome;
  return options;
}

}  // namespace

Options parseOptions(const std::vector<std::string>& arguments) {
  Options options;
  for (const std::string& argument : arguments) {
    if (argument.empty() || argument[0] != '-' || argument.size() < 2) {
      return ending(Options::Outcome::BadArgument);
    }
    switch (argument[1]) {
      case '?': case 'H': case 'h':
        return ending(Options::Outcome::Usage);
      case 'L': case 'V': case 'l': case 'v':
        // Only the letter counts; text after it is ignored, so "-Vx" lists as "-V" does.
        options.listing = true;
        break;
      case 'P': case 'p':
        // A bare "-P" has size 2, where substr still is valid and gives an empty password; a later
        // -P replaces an earlier one.
        options.password = argument.substr(2, kPasswordBuffer);
        break;
      default:
        return ending(Options::Outcome::BadArgument);
    }
  }
  return options;
}

}  // namespace zpt
