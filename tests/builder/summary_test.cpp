/*
 * Checks the summary's text exactly, from reports filled in by hand, so no patch has to be built.
 * Column widths, rounding and the wording for one or many are all part of what is compared.
 */
#include "builder/cli/summary.h"

#include <gtest/gtest.h>

namespace zpt {
namespace {

// The shares are module size over NEW: 5813 of 166000 is 3.50%, and 20000000 of 40000100 rounds to
// 50.00%. Only the second report sets oldPastReach, so only it gets a note below the table.
TEST(SummaryTest, OneLinePerModuleAndTheReachNote) {
  ModuleReport app;
  app.name = "bin/app";
  app.oldSize = 165888;
  app.newSize = 166000;
  app.moduleSize = 5813;
  app.blockSize = 16;
  app.blocksPerMode = {10000, 300, 20, 55};
  ModuleReport big;
  big.name = "data.pak";
  big.oldSize = 40000000;
  big.newSize = 40000100;
  big.moduleSize = 20000000;
  big.blockSize = 1024;
  big.blocksPerMode = {19000, 2, 1, 20000};
  big.oldPastReach = true;
  big.literalsPastReach = 19999744;
  EXPECT_EQ(summaryTable({app, big}),
            "module         OLD       NEW      size  block  CopyOld  MergeOld  SeekOld  Literal  "
            "of NEW\n"
            "bin/app     165888    166000      5813     16    10000       300       20       55   "
            "3.50%\n"
            "data.pak  40000000  40000100  20000000   1024    19000         2        1    20000  "
            "50.00%\n"
            "data.pak: OLD is larger than 16 MiB: 19999744 bytes past 16 MiB stored as literals\n");
}

// The list numbers patches from 1, and a count of 1 must read "1 module".
TEST(SummaryTest, PatchesListTheirModulesInTheRightNumber) {
  CreateSummary summary;
  summary.patches = {{"up-1-of-2.run", 9000, 127}, {"up-2-of-2.run", 700, 1}};
  const std::string text = createSummaryText(summary, false);
  EXPECT_NE(text.find("  1. up-1-of-2.run: 127 modules, 9000 bytes\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  2. up-2-of-2.run: 1 module, 700 bytes\n"), std::string::npos) << text;
}

// The module's size comes first, NEW's second. A module larger than NEW goes above 100%, and an
// empty NEW gives "-" as there is nothing to divide by.
TEST(SummaryTest, ShareOfNew) {
  EXPECT_EQ(shareOfNew(5, 1000), "0.50%");
  EXPECT_EQ(shareOfNew(1300, 1000), "130.00%");
  EXPECT_EQ(shareOfNew(200, 0), "-");
}

}  // namespace
}  // namespace zpt
