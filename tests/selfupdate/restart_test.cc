/*
 * Tests the daemon restart that follows an update. isDaemonRunning asks whichever of pgrep,
 * systemctl or launchctl is on the isolated PATH. When the daemon runs, autoRestartDaemonIfNeeded
 * builds a service manager through the given factory, restarts it if it is installed, and writes
 * progress or warnings to the stream. FakeManager counts Restart calls through an int owned by the
 * test, so each case can check how many restarts happened.
 */
#include "selfupdate/restart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "support/temp_home.h"

namespace tovik::selfupdate {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A service manager that only counts restarts.
class FakeManager : public service::Manager {
 public:
  // restarts points at the test's local counter, which must outlive the manager.
  FakeManager(bool installed, std::optional<Error> restart_error, int* restarts)
      : installed_(installed), restart_error_(std::move(restart_error)), restarts_(restarts) {}
  std::string GetName() const override { return "tovik"; }
  Result<void> Install() override { return Ok(); }
  bool IsInstalled() const override { return installed_; }
  Result<void> Restart() override {
    // The call is counted before the outcome is decided, so a failing restart still counts as one.
    ++*restarts_;
    if (restart_error_) return *restart_error_;
    return Ok();
  }
  Result<void> Start() override { return Ok(); }
  Result<service::ServiceStatus> Status() const override { return service::ServiceStatus{}; }
  Result<void> Stop() override { return Ok(); }
  Result<void> Uninstall() override { return Ok(); }

 private:
  bool installed_;
  std::optional<Error> restart_error_;
  int* restarts_;
};

class RestartTest : public testing::TempHomeTest {
 protected:
  // Each test starts with a PATH of fakes only, so no real probe tool is reached.
  RestartTest() { IsolatePath(); }
};

TEST_F(RestartTest, DaemonProbes) {
  struct Case {
    std::string name;
    std::string program;  // the one probe tool present, or ""
    std::string out;
    int exit_code;
    bool running;
  };
  // pgrep needs non-empty output even with exit 0. systemctl must print active after trimming, and
  // activating is not enough. launchctl counts only when it succeeds with output.
  const std::vector<Case> cases = {
      {"nothing to ask", "", "", 0, false},
      {"pgrep lists one", "pgrep", "4242", 0, true},
      {"pgrep exit 0 without output", "pgrep", "", 0, false},
      {"pgrep finds none", "pgrep", "", 1, false},
      {"systemd active", "systemctl", "  active  ", 0, true},
      {"systemd activating", "systemctl", "activating", 0, false},
      {"systemd inactive", "systemctl", "inactive", 3, false},
      {"launchd lists it", "launchctl", "{ \"PID\" = 7; }", 0, true},
      {"launchd error", "launchctl", "", 113, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes all three fakes so each case sees exactly one probe tool, or none.
    for (const char* name : {"pgrep", "systemctl", "launchctl"}) std::remove((bin_dir() + "/" + name).c_str());
    if (!c.program.empty()) FakeProgram(c.program, c.out, c.exit_code);
    EXPECT_EQ(isDaemonRunning(), c.running);
  }
  // Checks the argv each probe was given, gathered over all cases.
  EXPECT_THAT(Calls("pgrep"), ::testing::Contains(ElementsAre("-f", "tovik daemon")));
  EXPECT_THAT(Calls("systemctl"), ::testing::Contains(ElementsAre("--user", "is-active", "tovik")));
  EXPECT_THAT(Calls("launchctl"), ::testing::Contains(ElementsAre("list", "com.marlu.tovik")));
}

TEST_F(RestartTest, RestartOutcomes) {
  struct Case {
    std::string name;
    bool running;
    bool has_manager;
    bool installed;
    std::optional<Error> restart_error;
    std::string out;
    int restarts;
  };
  // Printed as soon as the daemon is found running, before any manager is consulted.
  const std::string head = "检测到 daemon 正在运行，正在自动重启...\n";
  // A null factory result means the platform has no service support. An uninstalled service and a
  // failed restart each print a warning asking for a manual restart.
  const std::vector<Case> cases = {
      {"not running", false, true, true, std::nullopt, "", 0},
      {"no manager", true, false, false, std::nullopt, head + "警告: 当前平台不支持服务管理，请手动重启 daemon\n", 0},
      {"not installed", true, true, false, std::nullopt, head + "警告: 服务未安装，请手动重启 daemon\n", 0},
      {"restart fails", true, true, true, Error("重启服务失败: exit status 1"),
       head + "警告: daemon 自动重启失败: 重启服务失败: exit status 1\n请手动运行: tovik restart\n", 1},
      {"restarted", true, true, true, std::nullopt, head + "✓ daemon 已自动重启\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // pgrep decides whether the daemon runs: output 4242 with exit 0, or no output with exit 1.
    FakeProgram("pgrep", c.running ? "4242" : "", c.running ? 0 : 1);
    int restarts = 0;
    std::string factory_path;
    service::ManagerFactory factory = [&](const std::string& path) -> std::unique_ptr<service::Manager> {
      factory_path = path;
      if (!c.has_manager) return nullptr;
      return std::make_unique<FakeManager>(c.installed, c.restart_error, &restarts);
    };
    std::ostringstream out;
    autoRestartDaemonIfNeeded("/opt/tovik/bin/tovik", factory, out);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(restarts, c.restarts);
    // The factory receives the executable path only when the daemon is running.
    EXPECT_EQ(factory_path, c.running ? "/opt/tovik/bin/tovik" : "");
  }
}

TEST_F(RestartTest, UnknownExecutableDoesNothing) {
  FakeProgram("pgrep", "4242");
  std::ostringstream out;
  // An empty executable path ends the call before pgrep is probed, so nothing is printed.
  autoRestartDaemonIfNeeded(
      "", [](const std::string&) { return nullptr; }, out);
  EXPECT_EQ(out.str(), "");
  EXPECT_THAT(Calls("pgrep"), IsEmpty());
}

}  // namespace
}  // namespace tovik::selfupdate
