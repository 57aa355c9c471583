/*
 * Tests the guards around launching a browser. IsWebURL accepts only well-formed http and https
 * links. CanOpenBrowser needs both xdg-open on the path and a non-empty X or Wayland display
 * variable. OpenBrowser and OpenBrowserWithFallback refuse non-web links before any program runs,
 * and the fallback answers false rather than failing when there is no display. The fake xdg-open
 * records its arguments, which the tests read back through Calls.
 */
#include "auth/browser.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_home.h"

namespace tovik::auth {
namespace {

using testing::TempHomeTest;

TEST(IsWebURLTest, OnlyHttpAndHttps) {
  // Case in the scheme does not matter. A missing host, a space, a newline, another scheme or a
  // leading dash is refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://cloud.marlu.app/qr-login.html?token=a%2Bb", true},
      {"http://127.0.0.1:8080/verify", true},
      {"HTTPS://Cloud.Example/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"--help", false},
      {"https://", false},
      {"https:///path", false},
      {"https://host/a b", false},
      {"https://host/\n--x", false},
      {"", false},
  };
  for (const auto& [url, want] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(IsWebURL(url), want);
  }
}

class BrowserTest : public TempHomeTest {
 protected:
  BrowserTest() {
    // Both display variables are cleared so each test starts with no desktop, whatever the machine
    // running it has.
    SetEnv("DISPLAY", std::nullopt);
    SetEnv("WAYLAND_DISPLAY", std::nullopt);
  }
  // The detached program records its call a moment after it was started.
  std::vector<std::vector<std::string>> AwaitCalls(const std::string& name) {
    // Polls every 5 ms for up to 2000 tries, about ten seconds, then returns whatever has been
    // recorded by then.
    for (int i = 0; i < 2000 && Calls(name).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Calls(name);
  }
};

TEST_F(BrowserTest, CanOpenNeedsXdgOpenAndADisplay) {
  IsolatePath();
  EXPECT_FALSE(CanOpenBrowser());
  SetEnv("DISPLAY", ":0");
  EXPECT_FALSE(CanOpenBrowser());  // no xdg-open
  FakeProgram("xdg-open");
  EXPECT_TRUE(CanOpenBrowser());
  // An empty DISPLAY counts as no display.
  SetEnv("DISPLAY", "");
  EXPECT_FALSE(CanOpenBrowser());
  SetEnv("WAYLAND_DISPLAY", "wayland-0");
  EXPECT_TRUE(CanOpenBrowser());
}

TEST_F(BrowserTest, OpensWebLinksOnly) {
  FakeProgram("xdg-open");
  SetEnv("DISPLAY", ":0");
  auto refused = OpenBrowser("file:///etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "打开浏览器失败: 不是网页链接");

  auto opened = OpenBrowserWithFallback("https://cloud.test/qr-login.html?token=abc");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(*opened);
  auto calls = AwaitCalls("xdg-open");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"https://cloud.test/qr-login.html?token=abc"}));
}

TEST_F(BrowserTest, FallbackWithoutDesktopIsNoError) {
  FakeProgram("xdg-open");
  auto opened = OpenBrowserWithFallback("https://cloud.test/");
  ASSERT_TRUE(opened);
  EXPECT_FALSE(*opened);

  SetEnv("DISPLAY", ":0");
  // A non-web link is an error even when a display exists, and xdg-open is never started.
  auto refused = OpenBrowserWithFallback("ftp://cloud.test/");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Calls("xdg-open").empty());
}

}  // namespace
}  // namespace tovik::auth
