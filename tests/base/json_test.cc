/*
 * Tests the JSON helpers: parse failures come back as errors, not exceptions, and GetField reports
 * a missing key as kNotFound and a wrong type as an error.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

TEST(JsonTest, ParseErrorsBecomeErrors) {
  EXPECT_FALSE(ParseJson("{").has_value());
  EXPECT_FALSE(ParseOrderedJson("nope").has_value());
  auto ok = ParseJson(R"({"a":1})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*GetField<int>(*ok, "a"), 1);
  EXPECT_TRUE(GetField<int>(*ok, "b").error().Is(Errc::kNotFound));
  EXPECT_FALSE(GetField<std::string>(*ok, "a").has_value());
}

TEST(JsonTest, IndentedDumpKeepsOrderWithoutTrailingNewline) {
  auto doc = ParseOrderedJson(R"({"z":1,"a":[true]})");
  ASSERT_TRUE(doc.has_value());
  // Two-space indent, keys in input order (z before a), and nothing after the closing brace.
  EXPECT_EQ(DumpIndented(*doc), "{\n  \"z\": 1,\n  \"a\": [\n    true\n  ]\n}");
}

TEST(JsonTest, InvalidUtf8IsReplacedNotThrown) {
  Json j = std::string("a\xff");
  // The invalid byte is dumped as the UTF-8 replacement character instead of raising.
  EXPECT_EQ(DumpCompact(j), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace tovik
