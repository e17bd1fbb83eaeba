/*
 * Covers a default-constructed Patcher, the cap on its password, the text for four statuses and
 * the listing line after a header read that fails. The tests share no state and can run in any
 * order.
 */
#include "engine/patcher.h"

#include <gtest/gtest.h>

#include "front/listing.h"

namespace zpt {
namespace {

TEST(PatcherTest, FreshPatcher) {
  Patcher patcher;
  EXPECT_EQ(patcher.status(), PatchStatus::Ok);
  EXPECT_EQ(patcher.stepCount(), 10);
  EXPECT_EQ(patcher.moduleOffset(), 0u);
  EXPECT_EQ(patcher.verbose(), 0);
  EXPECT_EQ(patcher.password(), "");
  EXPECT_EQ(patcher.oldName(), "");
  EXPECT_EQ(patcher.passwordProtected(), 0);
}

TEST(PatcherTest, PasswordKeepsAtMost127Characters) {
  Patcher patcher;
  patcher.setPassword(std::string(127, 'a'));
  EXPECT_EQ(patcher.password(), std::string(127, 'a'));
  // The argument has 131 characters and is cut to its first 127, so "cdef" is dropped without an
  // error.
  patcher.setPassword(std::string(127, 'b') + "cdef");
  EXPECT_EQ(patcher.password(), std::string(127, 'b'));
  patcher.setPassword("x");
  EXPECT_EQ(patcher.password(), "x");
}

TEST(PatcherTest, StatusMessages) {
  EXPECT_STREQ(statusMessage(PatchStatus::Ok), "OK!");
  EXPECT_STREQ(statusMessage(PatchStatus::NewCorrupted), "General failure: NEW file corrupted !");
  EXPECT_STREQ(statusMessage(PatchStatus::AlreadyPatched), "NEW file was already patched!");
  EXPECT_STREQ(statusMessage(PatchStatus::WrongPassword), "Wrong password!");
}

TEST(PatcherTest, ListingLineOfAnUnreadModule) {
  Patcher patcher;
  EXPECT_EQ(patcher.readListingHeader("/nonexistent/zpt/archive"), ListingRead::CantOpen);
  // With no header read, nothing follows the arrow. The number is zero-padded to two digits, so 7
  // prints as 07 while 127 keeps its three.
  EXPECT_EQ(listingLine(7, patcher), "#07-=> \r\n");
  EXPECT_EQ(listingLine(10, patcher), "#10-=> \r\n");
  EXPECT_EQ(listingLine(127, patcher), "#127-=> \r\n");
}

}  // namespace
}  // namespace zpt
