/*
 * Checks ov::Result and ov::Status. An error made with ov::fail leaves through OV_TRY or
 * OV_TRY_STATUS at the first failing step, and a success yields its value. A Result can also hold
 * a move-only value, taken out by moving the Result.
 */
#include "base/common/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

ov::Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return ov::fail(std::string("not a digit: ") + c);
  return c - '0';
}

ov::Result<int> sum_two(char a, char b) {
  // For '3' and '4' this gives 3 + 4 = 7; for 'x' the second OV_TRY returns the parse error before
  // any addition.
  OV_TRY(int x, parse_digit(a));
  OV_TRY(int y, parse_digit(b));
  return x + y;
}

TEST(Result, PropagatesFirstError) {
  EXPECT_EQ(sum_two('3', '4').value(), 7);
  auto bad = sum_two('3', 'x');
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "not a digit: x");
}

TEST(Result, HoldsMoveOnlyValues) {
  ov::Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
  ASSERT_TRUE(r.ok());
  auto p = std::move(r).value();
  EXPECT_EQ(*p, 5);
}

ov::Status check(bool good) {
  if (!good) return ov::fail("bad");
  return {};
}

// With a good and b bad, the first check passes and the second one's "bad" becomes chain's result.
ov::Status chain(bool a, bool b) {
  OV_TRY_STATUS(check(a));
  OV_TRY_STATUS(check(b));
  return {};
}

TEST(Status, PropagatesError) {
  EXPECT_TRUE(chain(true, true).ok());
  EXPECT_EQ(chain(true, false).error(), "bad");
}

}  // namespace
