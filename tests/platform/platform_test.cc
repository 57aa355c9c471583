/*
 * Tests the platform probes inside a temporary home, with fake programs on the PATH. It covers the
 * GetTailscaleIP and GetTailscaleIPv6 lookups, tmux session listing, WSL detection, the Linux
 * version string, username fallbacks and Detect's identity fields. Each test relies on the
 * TempHomeTest helpers IsolatePath, FakeProgram, FakeScript, Calls and SetEnv. A fake installed
 * later in a test takes over from an earlier one, as the second FakeProgram call in
 * TailscaleLoggedOutAndFailing shows.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace tovik::platform {
namespace {

class ProbeTest : public testing::TempHomeTest {};

TEST_F(ProbeTest, TailscaleAddresses) {
  // IsolatePath leaves no tailscale command reachable, so both lookups must report the
  // not-installed error before any fake exists.
  IsolatePath();
  EXPECT_EQ(GetTailscaleIP().error().message(), "tailscale 未安装");
  EXPECT_EQ(GetTailscaleIPv6().error().message(), "tailscale 未安装");

  // The script prints the padded IPv4 answer only when its second argument is -4. This shows that
  // the result is trimmed and that the two lookups pass different flags.
  FakeScript("tailscale", "if [ \"$2\" = -4 ]; then echo ' 100.64.0.7 '; else echo fd7a::7; fi\n");
  EXPECT_EQ(*GetTailscaleIP(), "100.64.0.7");
  EXPECT_EQ(*GetTailscaleIPv6(), "fd7a::7");
  // Calls records each invocation's argv, and the first call must be exactly ip -4.
  EXPECT_EQ(Calls("tailscale")[0], (std::vector<std::string>{"ip", "-4"}));
}

TEST_F(ProbeTest, TailscaleLoggedOutAndFailing) {
  // Empty output with exit 0 is an error for the IPv4 lookup, but the IPv6 lookup returns an empty
  // string as success.
  FakeProgram("tailscale", "");
  EXPECT_EQ(GetTailscaleIP().error().message(), "未获取到 Tailscale IP（可能未登录）");
  auto v6 = GetTailscaleIPv6();
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(*v6, "");

  // A non-zero exit is wrapped with its exit status and the stderr text, for both lookups.
  FakeProgram("tailscale", "", 1, "not running");
  EXPECT_EQ(GetTailscaleIP().error().message(), "获取 Tailscale IP 失败: exit status 1: not running");
  EXPECT_EQ(GetTailscaleIPv6().error().message(), "获取 Tailscale IPv6 失败: exit status 1: not running");
}

TEST_F(ProbeTest, TmuxSessions) {
  IsolatePath();
  EXPECT_EQ(GetTmuxSessions().error().message(), "tmux 未安装");

  // Exiting 1 with the no-server message yields an empty list rather than an error.
  FakeProgram("tmux", "", 1, "no server running on /tmp/tmux-0/default");
  auto none = GetTmuxSessions();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // Names are trimmed and blank or whitespace-only lines are dropped, so four printed lines give
  // two names.
  FakeScript("tmux", "printf 'main  \\n\\n  work\\n \\n'\n");
  EXPECT_EQ(*GetTmuxSessions(), (std::vector<std::string>{"main", "work"}));
  EXPECT_EQ(Calls("tmux").back(), (std::vector<std::string>{"list-sessions", "-F", "#{session_name}"}));
}

TEST_F(ProbeTest, WSLDetection) {
  // Both variables are cleared first, so only the version file and WSL_INTEROP decide each case.
  SetEnv("WSL_DISTRO_NAME", std::nullopt);
  SetEnv("WSL_INTEROP", std::nullopt);
  const struct {
    std::string proc_version;
    std::string interop;
    bool want;
  } cases[] = {
      {"Linux version 5.15.90.1-MicroSoft-standard", "", true},
      {"Linux version 6.1.0-wsl2", "", true},
      {"Linux version 6.1.0-13-amd64 (debian-kernel@lists.debian.org)", "", false},
      {"Linux version 6.1.0-13-amd64", "/run/WSL/1_interop", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proc_version);
    const std::string path = testing::WriteFile(HomePath("version"), c.proc_version);
    // An empty interop field means the variable is unset, not set to an empty value. ScopedEnv
    // restores it when the iteration ends.
    testing::ScopedEnv interop("WSL_INTEROP", c.interop.empty() ? std::nullopt : std::optional(c.interop));
    EXPECT_EQ(IsWSLFrom(path), c.want);
  }
  // WSL_DISTRO_NAME alone is enough, even when the version file does not exist.
  testing::ScopedEnv distro("WSL_DISTRO_NAME", "Debian");
  EXPECT_TRUE(IsWSLFrom(HomePath("missing")));
}

TEST_F(ProbeTest, LinuxVersionFromOsRelease) {
  const struct {
    std::string content;
    std::string want;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION=\"12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"VERSION=\"12 (bookworm)\"\n", "Linux 12 (bookworm)"},
      {"PRETTY_NAME=First\nPRETTY_NAME=\"Second\"\n", "Second"},
  };
  // PRETTY_NAME is preferred, with its quotes stripped. A file with only VERSION gives Linux plus
  // that version, and a repeated PRETTY_NAME takes its last value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(getLinuxVersion(testing::WriteFile(HomePath("os-release"), c.content)), c.want);
  }
  // Without an os-release file the uname output is used as is; if uname fails, the result is just
  // Linux.
  FakeProgram("uname", "Linux host 6.1.0 x86_64 GNU/Linux");
  EXPECT_EQ(getLinuxVersion(HomePath("absent")), "Linux host 6.1.0 x86_64 GNU/Linux");
  FakeProgram("uname", "", 1);
  EXPECT_EQ(getLinuxVersion(HomePath("absent")), "Linux");
}

TEST_F(ProbeTest, UsernameFallsThroughEmptyVariables) {
  // An empty USER counts as unset, so USERNAME is taken before LOGNAME; once all are gone the
  // result is unknown.
  SetEnv("USER", "");
  SetEnv("USERNAME", "maria");
  SetEnv("LOGNAME", "other");
  EXPECT_EQ(GetUsername(), "maria");
  SetEnv("USERNAME", std::nullopt);
  SetEnv("LOGNAME", std::nullopt);
  EXPECT_EQ(GetUsername(), "unknown");
}

TEST_F(ProbeTest, DetectAndIdentity) {
  EXPECT_EQ(GetHomeDir(), home());
  EXPECT_NE(GetHostname(), "");
  const Info info = Detect();
  // Detect is expected to report Linux, so this test assumes a Linux host.
  EXPECT_TRUE(info.IsLinux());
  EXPECT_FALSE(info.IsMacOS());
  EXPECT_EQ(info.arch, BuildArch());
  EXPECT_FALSE(info.os_version.empty());
  IsolatePath();
  // SupportsSystemd looks at the PATH when called, not when Detect ran, so the same info changes
  // its answer once a systemctl fake appears.
  EXPECT_FALSE(info.SupportsSystemd());
  FakeProgram("systemctl");
  EXPECT_TRUE(info.SupportsSystemd());
}

}  // namespace
}  // namespace tovik::platform
