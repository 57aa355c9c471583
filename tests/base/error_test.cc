/*
 * Checks the error type: each Wrap puts its text and ": " before the message while the kind and
 * any attached detail stay reachable from the outermost error. FromErrno maps errno codes to kinds
 * and appends lower-case system text, and Result holds either a value or an Error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tovik {
namespace {

// A detail subtype carrying a status number, so the test can get it back by type through
// As<StatusDetail>() on an error two wraps away.
struct StatusDetail : ErrorDetail {
  explicit StatusDetail(int s) : status(s) {}
  int status;
};

TEST(ErrorTest, WrapKeepsCauseKindAndDetail) {
  Error inner = Error("boom", Errc::kNotFound).WithDetail(std::make_shared<StatusDetail>(404));
  Error outer = Wrap(Wrap(inner, "读取配置文件失败"), "outer");
  EXPECT_EQ(outer.message(), "outer: 读取配置文件失败: boom");
  EXPECT_TRUE(outer.Is(Errc::kNotFound));
  EXPECT_FALSE(outer.Is(Errc::kCancelled));
  ASSERT_NE(outer.As<StatusDetail>(), nullptr);
  EXPECT_EQ(outer.As<StatusDetail>()->status, 404);
  // cause() yields the next layer down, whose message still carries the inner wrap's prefix.
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "读取配置文件失败: boom");
}

TEST(ErrorTest, FromErrnoNamesKindAndLowerCasesText) {
  Error e = Error::FromErrno(ENOENT, "open /x");
  EXPECT_EQ(e.message(), "open /x: no such file or directory");
  EXPECT_TRUE(e.Is(Errc::kNotFound));
  EXPECT_TRUE(Error::FromErrno(EACCES).Is(Errc::kPermission));
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto fails = []() -> Result<int> { return Errorf("bad {}", 7); };
  auto works = []() -> Result<int> { return 3; };
  EXPECT_EQ(fails().error().message(), "bad 7");
  EXPECT_EQ(*works(), 3);
  Result<void> ok = Ok();
  EXPECT_TRUE(ok.has_value());
}

}  // namespace
}  // namespace tovik
