/*
 * Drives each doctor check against fake command-line tools written into bin_dir(), with
 * IsolatePath called in the fixture constructor. Cases that delete a fake to mean "not installed"
 * rely on that isolation. Each test scripts one situation, calls Run, and checks the name, status,
 * message and fixable flag. For Fix, it checks the exact commands recorded through Calls. The
 * platform detector is injected into ServiceCheck as a function, so the systemd, launchd and
 * unsupported paths can all be reached on any host.
 */
#include "doctor/checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "config/defaults.h"
#include "config/loader.h"
#include "support/temp_home.h"

namespace tovik::doctor {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Only the name "wsl" sets the wsl flag, which lets the systemd cases run once as plain Linux and
// once as WSL.
platform::Info On(std::string platform) {
  platform::Info info;
  info.platform = std::move(platform);
  info.wsl = info.platform == "wsl";
  return info;
}

class ChecksTest : public testing::TempHomeTest {
 protected:
  ChecksTest() { IsolatePath(); }

  // A fake systemctl answering `--user status tovik` and `status tovik` as scripted
  // (exit code and output); every other call succeeds silently.
  void FakeSystemctl(int user_exit, const std::string& user_out, int system_exit, const std::string& system_out) {
    // The case statement matches the whole argument string, prints the scripted output and exits
    // with the scripted code; any other arguments fall through to exit 0. Outputs are pasted
    // inside single quotes, so they must not contain one.
    FakeScript("systemctl",
               "case \"$*\" in\n"
               "  '--user status tovik') printf '%s\\n' '" +
                   user_out + "'; exit " + std::to_string(user_exit) +
                   ";;\n"
                   "  'status tovik') printf '%s\\n' '" +
                   system_out + "'; exit " + std::to_string(system_exit) +
                   ";;\n"
                   "esac\nexit 0\n");
  }

  // A default config shared by all checks here; ConfigCheck reads the file on disk, not this
  // value.
  const config::Config config_ = config::DefaultConfig();
};

// Values outside the enum map to Unknown rather than failing.
TEST_F(ChecksTest, StatusText) {
  EXPECT_EQ(String(StatusOK), "OK");
  EXPECT_EQ(String(StatusWarning), "Warning");
  EXPECT_EQ(String(StatusError), "Error");
  EXPECT_EQ(String(static_cast<CheckStatus>(7)), "Unknown");
}

// Fields appear in declaration order, and error is left out entirely while unset; once set, it
// appears holding only the message.
TEST_F(ChecksTest, ResultJsonLeavesOutAnEmptyError) {
  CheckResult r{.name = "mosh", .status = StatusWarning, .message = "m", .fixable = false};
  EXPECT_EQ(DumpCompact(ToJson(r)), R"({"name":"mosh","status":1,"message":"m","fixable":false,"fixed":false})");
  r.error = Error("boom");
  EXPECT_EQ(ToJson(r)["error"], "boom");
}

// The cases walk the order of probes: binary missing, status failing, status reporting stopped, ip
// failing or printing nothing while status succeeds, and finally ip printing the address that ends
// up in the message.
TEST_F(ChecksTest, Tailscale) {
  struct Case {
    std::string name;
    std::string script;  // body of the fake tailscale; empty: not installed
    CheckStatus status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not installed", "", StatusError, "Tailscale 未安装。请访问 https://tailscale.com/download 安装"},
      {"logged out", "exit 1\n", StatusError, "Tailscale 未运行或未登录。请运行 'tailscale up' 登录"},
      {"stopped", "[ \"$1\" = status ] && echo 'Tailscale is stopped.'\nexit 0\n", StatusError,
       "Tailscale 服务已停止。请运行 'tailscale up' 启动"},
      {"no address", "[ \"$1\" = ip ] && exit 1\necho '100.64.0.7 pc user linux -'\n", StatusWarning,
       "Tailscale 已运行但未获取到 IP 地址。请检查网络连接"},
      {"empty address", "[ \"$1\" = ip ] && exit 0\necho '100.64.0.7 pc user linux -'\n", StatusWarning,
       "Tailscale 已运行但未获取到 IP 地址。请检查网络连接"},
      {"connected", "[ \"$1\" = ip ] && echo 100.64.0.7\nexit 0\n", StatusOK, "Tailscale 已连接 (IP: 100.64.0.7)"},
  };
  TailscaleCheck check(config_);
  EXPECT_EQ(check.Name(), "Tailscale");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the fake first makes an empty script mean not installed, whatever the previous case
    // left behind.
    std::remove((bin_dir() + "/tailscale").c_str());
    if (!c.script.empty()) FakeScript("tailscale", c.script);
    CheckResult r = check.Run();
    EXPECT_EQ(r.name, "Tailscale");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.message, c.message);
    EXPECT_FALSE(r.fixable);
  }
  // Fix never succeeds for Tailscale; installing and logging in stay manual.
  auto fix = check.Fix();
  ASSERT_FALSE(fix);
  EXPECT_EQ(fix.error().message(), "tailscale 需要手动安装和登录");
}

// Cases build up from no file to a healthy one. Permission is judged before content, so a broken
// file with mode 0640 still reports the mode and is fixable, while a broken file with mode 0600 is
// an unfixable error. A saved config without a token counts as not logged in.
TEST_F(ChecksTest, ConfigFile) {
  const std::string path = HomePath(".marlu/config.json");
  config::Config logged_in = config::DefaultConfig();
  logged_in.auth.token = "t";
  struct Case {
    std::string name;
    std::function<void()> prepare;
    CheckStatus status;
    bool fixable;
    std::string message;  // prefix
  };
  const std::vector<Case> cases = {
      {"missing", [] {}, StatusWarning, false, "配置文件不存在。请运行 'tovik setup' 进行初始化"},
      {"cannot be examined", [&] { testing::WriteFile(HomePath(".marlu"), "a file, not a directory"); }, StatusError,
       false, "访问配置文件失败: stat " + path + ": not a directory"},
      {"open permission", [&] { testing::WriteFile(path, "{}", 0644); }, StatusWarning, true,
       "配置文件权限不安全 (644)，应为 0600"},
      {"permission before format", [&] { testing::WriteFile(path, "{broken", 0640); }, StatusWarning, true,
       "配置文件权限不安全 (640)，应为 0600"},
      {"broken", [&] { testing::WriteFile(path, "{broken", 0600); }, StatusError, false, "配置文件格式错误: "},
      {"not logged in", [&] { ASSERT_TRUE(config::Save(config::DefaultConfig())); }, StatusWarning, false,
       "未登录。请运行 'tovik login' 登录"},
      {"healthy", [&] { ASSERT_TRUE(config::Save(logged_in)); }, StatusOK, false, "配置文件正常"},
  };
  ConfigCheck check(config_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the config directory, so one case's files cannot leak into the
    // next.
    std::filesystem::remove_all(HomePath(".marlu"));
    c.prepare();
    CheckResult r = check.Run();
    EXPECT_EQ(r.name, "Config");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.fixable, c.fixable);
    EXPECT_THAT(r.message, StartsWith(c.message));
  }
}

// Fix chmods the file to 0600, and once the file is gone it returns the chmod error naming the
// path.
TEST_F(ChecksTest, ConfigFixSetsTheMode) {
  const std::string path = testing::WriteFile(HomePath(".marlu/config.json"), "{}", 0644);
  ConfigCheck check(config_);
  ASSERT_TRUE(check.Fix());
  EXPECT_EQ(testing::FileMode(path), 0600);
  std::filesystem::remove(path);
  auto missing = check.Fix();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "chmod " + path + ": no such file or directory");
}

// The user unit is probed first, and a running one ends the check after a single call. Otherwise
// the system unit decides, even when the user probe succeeded without running, as the last case
// shows. A running system unit is OK, a successful probe without "running" is abnormal, and a
// failed probe means not running. Every non-OK status is fixable.
TEST_F(ChecksTest, ServiceUnderSystemd) {
  struct Case {
    std::string name;
    int user_exit;
    std::string user_out;
    int system_exit;
    std::string system_out;
    CheckStatus status;
    std::string message;
    // Expected number of systemctl invocations, read back from the call log.
    size_t probes;
  };
  const std::string running = "● tovik.service\n     Active: active (running) since Tue";
  const std::vector<Case> cases = {
      {"user unit runs", 0, running, 1, "", StatusOK, "tovik 服务正在运行", 1},
      {"neither runs", 3, "inactive", 4, "Unit tovik.service could not be found.", StatusWarning,
       "tovik 系统级服务未运行。请运行 'tovik daemon'", 2},
      {"system unit runs", 3, "", 0, running, StatusOK, "tovik 服务正在运行", 2},
      {"system unit odd", 3, "", 0, "Active: activating", StatusWarning, "tovik 服务状态异常", 2},
      {"system result wins", 0, "Active: reloading", 3, "", StatusWarning,
       "tovik 系统级服务未运行。请运行 'tovik daemon'", 2},
  };
  for (const std::string platform : {"linux", "wsl"}) {
    ServiceCheck check(config_, [&] { return On(platform); });
    for (const Case& c : cases) {
      SCOPED_TRACE(platform + ": " + c.name);
      // Clearing the call log keeps probe counts per case.
      std::remove((bin_dir() + "/systemctl.calls").c_str());
      FakeSystemctl(c.user_exit, c.user_out, c.system_exit, c.system_out);
      CheckResult r = check.Run();
      EXPECT_EQ(r.name, "Service");
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.message, c.message);
      EXPECT_EQ(r.fixable, c.status != StatusOK);
      EXPECT_EQ(Calls("systemctl").size(), c.probes);
    }
  }
}

// A Linux host without systemctl and an unknown platform both report no service support and cannot
// be fixed. On darwin, launchctl list decides: a failing exit means not loaded, any output means
// running, and silent success means unknown.
TEST_F(ChecksTest, ServiceElsewhere) {
  struct Case {
    std::string name;
    std::string platform;
    std::string launchctl;  // script; empty: absent
    CheckStatus status;
    bool fixable;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"linux without systemctl", "linux", "", StatusWarning, false, "当前平台不支持系统服务，需要手动管理"},
      {"unknown platform", "freebsd", "", StatusWarning, false, "当前平台不支持系统服务，需要手动管理"},
      {"agent not loaded", "darwin", "exit 113\n", StatusWarning, true,
       "tovik 服务未运行。请运行 'tovik daemon' 或 'launchctl load ~/Library/LaunchAgents/com.marlu.tovik.plist'"},
      {"agent listed", "darwin", "echo '{ \"PID\" = 42; }'\n", StatusOK, false, "tovik 服务正在运行"},
      {"agent silent", "darwin", "exit 0\n", StatusWarning, true, "tovik 服务状态未知"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((bin_dir() + "/launchctl").c_str());
    if (!c.launchctl.empty()) FakeScript("launchctl", c.launchctl);
    CheckResult r = ServiceCheck(config_, [&] { return On(c.platform); }).Run();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.fixable, c.fixable);
    EXPECT_EQ(r.message, c.message);
  }
  // Only the first recorded launchctl call is checked for the list command and agent label.
  EXPECT_THAT(Calls("launchctl").front(), ElementsAre("list", "com.marlu.tovik"));
}

// Fix starts the user unit and confirms it with a status call. If either fails, it falls back to
// starting the system unit, without a status call after it. When every start fails, the error
// carries the exit status and the stderr of the failed start.
TEST_F(ChecksTest, ServiceFix) {
  struct Case {
    std::string name;
    std::string script;
    std::vector<std::vector<std::string>> calls;
    std::string error;  // empty: fixed
  };
  const std::vector<Case> cases = {
      {"user unit starts", "exit 0\n", {{"--user", "start", "tovik"}, {"--user", "status", "tovik"}}, ""},
      {"user status fails, system starts",
       "[ \"$2\" = status ] && exit 3\nexit 0\n",
       {{"--user", "start", "tovik"}, {"--user", "status", "tovik"}, {"start", "tovik"}},
       ""},
      {"nothing starts",
       "echo 'Failed to start tovik.service' >&2\nexit 5\n",
       {{"--user", "start", "tovik"}, {"start", "tovik"}},
       "exit status 5: Failed to start tovik.service"},
  };
  ServiceCheck check(config_, [] { return On("linux"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((bin_dir() + "/systemctl.calls").c_str());
    FakeScript("systemctl", c.script);
    auto r = check.Fix();
    EXPECT_EQ(Calls("systemctl"), c.calls);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  // Without systemctl (macOS) every fix fails.
  std::remove((bin_dir() + "/systemctl").c_str());
  // The platform still says linux, so the failure comes only from systemctl being absent.
  EXPECT_FALSE(check.Fix());
}

// OK needs both mosh and mosh-server; the message shows the version each reports, client first.
TEST_F(ChecksTest, Mosh) {
  MoshCheck check(config_);
  CheckResult none = check.Run();
  EXPECT_EQ(none.name, "mosh");
  EXPECT_EQ(none.status, StatusWarning);
  EXPECT_FALSE(none.fixable);
  EXPECT_EQ(none.message, "mosh 未完整安装。请运行 'tovik setup' 进行安装");

  // With only the server present, the status stays a warning.
  FakeProgram("mosh-server", "mosh-server 1.3.2 [build mosh 1.3.2]");
  EXPECT_EQ(check.Run().status, StatusWarning);

  FakeProgram("mosh", "mosh 1.4.0 [build mosh 1.4.0]");
  CheckResult both = check.Run();
  EXPECT_EQ(both.status, StatusOK);
  EXPECT_EQ(both.message, "mosh 已安装 (客户端：1.4.0, 服务端：1.3.2)");

  // Fix does not install mosh itself; its error points the user to setup.
  auto fix = check.Fix();
  ASSERT_FALSE(fix);
  EXPECT_EQ(fix.error().message(), "请运行 'tovik setup' 安装 mosh");
}

}  // namespace
}  // namespace tovik::doctor
