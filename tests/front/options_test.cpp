/*
 * Runs parseOptions over a table of argument lists and compares the outcome, then the listing flag
 * and password where the outcome is Run. Each row is parsed afresh and is named in its failure
 * message by its arguments.
 */
#include "front/options.h"

#include <gtest/gtest.h>

namespace zpt {
namespace {

using Outcome = Options::Outcome;

// The first argument that settles the outcome wins: "-?" before "-x" gives Usage, the reverse
// gives BadArgument. A later password replaces an earlier one, so "-Plonger" then "-Pab" leaves
// "ab".
TEST(OptionsTest, Cases) {
  struct Case {
    std::vector<std::string> arguments;
    Outcome outcome;
    bool listing;
    std::string password;
  } cases[] = {
      {{}, Outcome::Run, false, ""},
      {{"-V"}, Outcome::Run, true, ""},
      {{"-vextra"}, Outcome::Run, true, ""},
      {{"-L"}, Outcome::Run, true, ""},
      {{"-l"}, Outcome::Run, true, ""},
      {{"-P", "-V"}, Outcome::Run, true, ""},
      {{"-pSecret"}, Outcome::Run, false, "Secret"},
      {{"-PSecret"}, Outcome::Run, false, "Secret"},
      {{"-Plonger", "-Pab"}, Outcome::Run, false, "ab"},
      {{"-?"}, Outcome::Usage, false, ""},
      {{"-H"}, Outcome::Usage, false, ""},
      {{"-h"}, Outcome::Usage, false, ""},
      {{"-V", "-?"}, Outcome::Usage, false, ""},
      {{"-?", "-x"}, Outcome::Usage, false, ""},
      {{"-x", "-?"}, Outcome::BadArgument, false, ""},
      {{"/V"}, Outcome::BadArgument, false, ""},
      {{"V"}, Outcome::BadArgument, false, ""},
      {{"-"}, Outcome::BadArgument, false, ""},
      {{""}, Outcome::BadArgument, false, ""},
  };
  for (const Case& c : cases) {
    const Options options = parseOptions(c.arguments);
    const std::string label = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(options.outcome, c.outcome) << label;
    // For Usage and BadArgument the row's listing and password are not compared.
    if (c.outcome != Outcome::Run) continue;
    EXPECT_EQ(options.listing, c.listing) << label;
    EXPECT_EQ(options.password, c.password) << label;
  }
}

}  // namespace
}  // namespace zpt
