#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovik {
namespace {

TEST(Base64Test, DecodesValidInput) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", ""},          {"Zg==", "f"},         {"Zm8=", "fo"},
      {"Zm9v", "foo"},   {"Zm9vYg==", "foob"},  {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = DecodeBase64(c.in);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Base64Test, NamesOffsetOfFirstRejectedByte) {
  struct Case {
    std::string in;
    size_t offset;
  };
  const std::vector<Case> cases = {
      {"Zm9v!mFy", 4},     // byte outside the alphabet
      {"Zm9", 0},          // cut-off quantum: its start
      {"Zm9vYmE", 4},      // cut-off second quantum
      {"Zg", 0},           // padding is required
      {"Zg=", 3},          // second padding byte missing
      {"Zg=x", 2},         // "==" expected after two digits
      {"Z===", 1},         // padding after one digit
      {"====", 0},         // padding at the start of a quantum
      {"Zg==Zm9v", 4},     // data after the padding
      {"Zm8=\n", 4},       // white space after the padding
      {"Zm9v\nYmFy", 4},   // line breaks are not skipped
      {"Zm9v YmFy", 4},    // nor spaces
      {"Zm9-YmFy", 3},     // URL alphabet is not standard
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = DecodeBase64(c.in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "illegal base64 data at input byte " + std::to_string(c.offset));
  }
}

TEST(Base64Test, EncodeRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t n = 0; n <= all.size(); n += 37) {
    SCOPED_TRACE(n);
    const std::string data = all.substr(0, n);
    auto back = DecodeBase64(EncodeBase64(data));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, data);
  }
  EXPECT_EQ(EncodeBase64("foob"), "Zm9vYg==");
}

}  // namespace
}  // namespace tovik
