/*
 * Checks the string helpers: trimming whitespace or a given set of characters from both ends,
 * splitting that keeps empty fields and gives one empty field for empty input, bracketed
 * space-joined lists, and lower-casing.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

TEST(StringsTest, TrimAndSplit) {
  EXPECT_EQ(TrimSpace(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimSpace(" \n "), "");
  EXPECT_EQ(Trim("\"\"x\"\"", "\""), "x");
  EXPECT_EQ(Split("a::b", ':'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Split("", ':'), (std::vector<std::string>{""}));
  EXPECT_EQ(FormatList({"a", "b"}), "[a b]");
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(ToLower("MicroSoft"), "microsoft");
}

}  // namespace
}  // namespace tovik
