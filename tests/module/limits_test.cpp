#include <gtest/gtest.h>

#include "module/header.h"

namespace zpt {
namespace {

// withinLimits: the format's limits, and a control stream that the archive
// holds in full with two bits for every block.
TEST(LimitsTest, WithinLimits) {
  struct Case {
    const char* label;
    uint16_t blockSize;
    uint16_t commentLength;
    uint32_t controlLength;
    uint32_t blockCount;
    uint64_t available;
    bool within;
  } cases[] = {
      {"nothing at all", 0, 0, 0, 0, 0, true},
      {"largest block and comment", 1024, 2047, 10, 40, 10, true},
      {"block of 1025", 1025, 0, 10, 40, 10, false},
      {"comment of 2048", 16, 2048, 10, 40, 10, false},
      {"control stream one byte beyond", 16, 0, 11, 40, 10, false},
      {"one block more than the bits", 16, 0, 10, 41, 10, false},
      {"blocks without a control stream", 16, 0, 0, 1, 10, false},
      // No overflow in the bit count.
      {"largest counts", 16, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    ModuleHeader header;
    header.blockSize = c.blockSize;
    header.commentLength = c.commentLength;
    header.controlLength = c.controlLength;
    header.blockCount = c.blockCount;
    EXPECT_EQ(withinLimits(header, c.available), c.within) << c.label;
  }
}

}  // namespace
}  // namespace zpt
