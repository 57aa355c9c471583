/*
 * Tests the status command by running runStatus against a temporary home, a fixed clock and
 * scripted service managers, then comparing the whole report or one section of it. Each test
 * writes its configuration with config::Save before Run. The service section comes from whatever
 * factory env_.new_manager holds, and the default factory yields no manager. Colour output is
 * checked against ANSI green and red escape codes, and roundToMinute is tested on its own.
 */
#include "cmd/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "config/defaults.h"
#include "config/loader.h"
#include "support/temp_home.h"
// Angle brackets: a quoted include could find a cmd/notify/hook.h.
#include <notify/hook.h>

namespace tovik::cmd {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::Not;

// The instant every test's clock reports; token expiry and heartbeat times are built from it, so
// day counts and ages come out exact.
const Time kNow = Time::FromUnix(1'800'000'000, 0, 8 * 3600);

// A service manager that reports a scripted state.
class ScriptedManager : public service::Manager {
 public:
  ScriptedManager(bool installed, Result<service::ServiceStatus> status)
      : installed_(installed), status_(std::move(status)) {}
  std::string GetName() const override { return "tovik"; }
  Result<void> Install() override { return Ok(); }
  bool IsInstalled() const override { return installed_; }
  Result<void> Restart() override { return Ok(); }
  Result<void> Start() override { return Ok(); }
  // Returns the stored result unchanged, so a test can script either a state or an error; the
  // other actions succeed and record nothing.
  Result<service::ServiceStatus> Status() const override { return status_; }
  Result<void> Stop() override { return Ok(); }
  Result<void> Uninstall() override { return Ok(); }

 private:
  bool installed_;
  Result<service::ServiceStatus> status_;
};

// Captures installed and status by value, so each call of the factory builds a fresh manager from
// copies; the path argument is ignored.
service::ManagerFactory Scripted(bool installed, Result<service::ServiceStatus> status) {
  return [=](const std::string&) { return std::make_unique<ScriptedManager>(installed, status); };
}

// Uptime is reported rounded to the minute, so 64m30s prints as 1h5m0s.
service::ServiceStatus Running(int pid, Duration uptime, bool enabled = true) {
  service::ServiceStatus s;
  s.running = true;
  s.enabled = enabled;
  s.pid = pid;
  s.uptime = uptime;
  return s;
}

class StatusTest : public testing::TempHomeTest {
 protected:
  StatusTest() {
    IsolatePath();
    // Pins the clock to kNow; the destructor passes nullptr to undo this, so later tests are not
    // left on a frozen clock.
    SetClockForTesting([] { return kNow; });
    env_.executable = "/usr/local/bin/tovik";
    env_.cloud_origin = "https://cloud.example.test/";
    // A factory that returns no manager, which the report shows as "Installed: No".
    env_.new_manager = [](const std::string&) { return nullptr; };
  }
  ~StatusTest() override { SetClockForTesting(nullptr); }

  static config::Config LoggedIn() {
    config::Config c = config::DefaultConfig();
    c.user.email = "ada@example.test";
    c.auth.token = "token";
    // 49 hours left is reported as "expires in 2 days", because days are counted in whole units
    // (49 / 24 = 2).
    c.auth.expires_at = kNow.Add(hours(49));
    return c;
  }

  Result<void> Run(bool color = false) {
    // Clears output from an earlier Run in the same test, so looped cases see only their own
    // report.
    out_.str("");
    return runStatus(env_, Streams{in_, out_, err_, color});
  }
  std::string Out() const { return out_.str(); }

  StatusEnv env_;
  std::istringstream in_;
  std::ostringstream out_, err_;
};

TEST_F(StatusTest, NoConfigurationFile) {
  ASSERT_TRUE(Run());
  EXPECT_EQ(Out(),
            "Marlu CLI Status\n"
            "=================\n"
            "\nAuthentication:\n"
            "  Logged in:  No\n"
            "\nService:\n"
            "  Installed:  No\n"
            "\nHeartbeat:\n"
            "  Enabled:    Yes\n"
            "  Interval:   180 seconds\n"
            "\nNetwork:\n"
            "  Tailscale IP:  Not detected\n"
            "\nNotification:\n"
            "  Status:      Enabled\n"
            "  Cloud push:  Enabled\n"
            "  Local:       Enabled\n"
            "  Tools:       [claude codex gemini]\n"
            "  Hooks:       claude: ✗\n"
            "               codex: ✗\n"
            "               gemini: ✗\n");
  // Reporting with no configuration must not create the configuration directory.
  EXPECT_FALSE(testing::PathExists(HomePath(".marlu")));
}

TEST_F(StatusTest, FullReportInColour) {
  config::Config c = LoggedIn();
  // Half a second past a whole second; the report prints the last run only to whole seconds.
  c.heartbeat.last_run = Time::FromUnix(1'799'999'000, 500'000'000, 8 * 3600);
  c.heartbeat.interval = 300;
  c.pc_info.tailscale_ip = "100.64.0.7";
  c.pc_info.tmux_sessions = {"main", "work"};
  c.notify.cloud_push = false;
  ASSERT_TRUE(config::Save(c));
  // Installs only the first tool's hook, so the hooks list shows one tick and two crosses.
  ASSERT_TRUE(tovik::notify::HookManager(env_.executable).installClaudeHook(home()));
  env_.new_manager = Scripted(true, Running(4242, minutes(64) + seconds(30)));

  ASSERT_TRUE(Run(true));
  // In colour mode each value is wrapped in a green or red escape sequence plus a reset; the hook
  // mark keeps its leading space inside the colour, unlike the plain form "claude: ✗".
  const auto g = [](const std::string& v) { return "\x1b[32m" + v + "\x1b[0m"; };
  const auto r = [](const std::string& v) { return "\x1b[31m" + v + "\x1b[0m"; };
  EXPECT_EQ(Out(),
            "Marlu CLI Status\n"
            "=================\n"
            "\nAuthentication:\n"
            "  User:       ada@example.test\n"
            "  Logged in:  " +
                g("Yes") +
                "\n"
                "  Token:      " +
                g("Valid") +
                " (expires in 2 days)\n"
                "  📲 Scan Login:  https://cloud.example.test/qr-login.html\n"
                "  🌐 Dashboard:   https://cloud.example.test/dashboard.html\n"
                "\nService:\n"
                "  Running:    " +
                g("Yes") +
                " (PID: 4242)\n"
                "  Uptime:     1h5m0s\n"
                "  Autostart:  " +
                g("Enabled") +
                "\n"
                "\nHeartbeat:\n"
                "  Enabled:    " +
                g("Yes") +
                "\n"
                "  Interval:   300 seconds\n"
                "  Last run:   2027-01-15 15:43:20\n"
                "\nNetwork:\n"
                "  Tailscale IP:  " +
                g("100.64.0.7") +
                "\n"
                "  Tmux sessions: [main work]\n"
                "\nNotification:\n"
                "  Status:      " +
                g("Enabled") +
                "\n"
                "  Cloud push:  " +
                r("Disabled") +
                "\n"
                "  Local:       " +
                g("Enabled") +
                "\n"
                "  Tools:       [claude codex gemini]\n"
                "  Hooks:       claude:" +
                g(" ✓") +
                "\n"
                "               codex:" +
                r(" ✗") +
                "\n"
                "               gemini:" +
                r(" ✗") + "\n");
}

TEST_F(StatusTest, TokenLines) {
  struct Case {
    std::string name;
    Duration left;
    std::string line;
  };
  // Days are truncated, so 23h59m gives 0 days and 48h plus one second gives 2, while any negative
  // remainder prints Expired.
  const std::vector<Case> cases = {
      {"less than a day", hours(23) + minutes(59), "  Token:      Valid (expires in 0 days)\n"},
      {"just over two days", hours(48) + seconds(1), "  Token:      Valid (expires in 2 days)\n"},
      {"expired", -seconds(1), "  Token:      Expired\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config cfg = LoggedIn();
    cfg.auth.expires_at = kNow.Add(c.left);
    ASSERT_TRUE(config::Save(cfg));
    ASSERT_TRUE(Run());
    // The substring anchors the token line between the login line and the scan line, proving its
    // position.
    EXPECT_THAT(Out(), HasSubstr("  Logged in:  Yes\n" + c.line + "  📲 Scan Login:  "));
  }
}

TEST_F(StatusTest, ServiceSection) {
  // A default status with autostart off; it is not running, so no PID or uptime lines are
  // expected.
  service::ServiceStatus stopped;
  stopped.enabled = false;
  struct Case {
    std::string name;
    service::ManagerFactory factory;
    std::string section;
  };
  // Not-installed wins even over a running status, and a failed status query yields only "Running:
  // Unknown". Uptime rounds at 30 seconds, so 40s becomes 1m0s and 29s becomes 0s.
  const std::vector<Case> cases = {
      {"no manager", [](const std::string&) { return nullptr; }, "  Installed:  No\n"},
      {"not installed", Scripted(false, Running(1, seconds(1))), "  Installed:  No\n"},
      {"status fails", Scripted(true, Error("systemctl failed")), "  Running:    Unknown\n"},
      {"stopped", Scripted(true, stopped), "  Running:    No\n  Autostart:  Disabled\n"},
      {"short uptime rounds up", Scripted(true, Running(7, seconds(40))),
       "  Running:    Yes (PID: 7)\n  Uptime:     1m0s\n  Autostart:  Enabled\n"},
      {"under half a minute", Scripted(true, Running(7, seconds(29), false)),
       "  Running:    Yes (PID: 7)\n  Uptime:     0s\n  Autostart:  Disabled\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.new_manager = c.factory;
    ASSERT_TRUE(Run());
    // Placing the section between its heading and the next heading proves no extra lines are
    // printed.
    EXPECT_THAT(Out(), HasSubstr("\nService:\n" + c.section + "\nHeartbeat:\n"));
  }
}

TEST_F(StatusTest, DisabledSwitches) {
  config::Config c = config::DefaultConfig();
  c.heartbeat.enabled = false;
  c.notify.enabled = false;
  ASSERT_TRUE(config::Save(c));
  ASSERT_TRUE(Run());
  // With heartbeat off, the interval and last-run lines are left out.
  EXPECT_THAT(Out(), HasSubstr("\nHeartbeat:\n  Enabled:    No\n\nNetwork:\n"));
  // With notifications off, the section stops after Status and the report ends there.
  EXPECT_THAT(Out(), ::testing::EndsWith("\nNotification:\n  Status:      Disabled\n"));
  // Run defaults color to false, so no escape sequence appears anywhere.
  EXPECT_THAT(Out(), Not(HasSubstr("\x1b[")));
}

TEST_F(StatusTest, UnreadableConfigurationFails) {
  testing::WriteFile(HomePath(".marlu/config.json"), "{not json", 0600);
  auto r = Run();
  ASSERT_FALSE(r);
  // Loading fails before anything is printed, and the error carries a fixed prefix followed by the
  // loader's message.
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("加载配置失败: "));
  EXPECT_EQ(Out(), "");
}

TEST(RoundToMinuteTest, HalvesAwayFromZero) {
  struct Case {
    Duration in, want;
  };
  // Exactly 30 seconds rounds up to a minute, 29.999 seconds rounds down and 90s gives 2 minutes.
  // -30s gives -1 minute, so halves go away from zero rather than up.
  const std::vector<Case> cases = {
      {seconds(0), seconds(0)},    {seconds(29) + std::chrono::milliseconds(999), seconds(0)},
      {seconds(30), minutes(1)},   {seconds(89), minutes(1)},
      {seconds(90), minutes(2)},   {hours(30) + seconds(31), hours(30) + minutes(1)},
      {-seconds(30), -minutes(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.count());
    EXPECT_EQ(roundToMinute(c.in), c.want);
  }
}

}  // namespace
}  // namespace tovik::cmd
