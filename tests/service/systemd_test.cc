/*
 * Tests the systemd user-unit manager. It checks how systemdUnitText quotes the binary and home,
 * the order of systemctl --user calls for install, uninstall and the control verbs, which failures
 * stop a step and which are ignored, and how Status builds its result from is-active, is-enabled
 * and show. SystemdTest runs in a temporary home with an isolated PATH. Scripted systemctl
 * programs branch on $2, the verb after --user, and Calls counts their runs. Status tests fix the
 * clock and TZ so that uptime is exact, and ClockReset restores both afterwards.
 * parseSystemdTimestamp is tested separately for zone names and malformed text.
 */
#include "service/systemd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "platform/exec.h"
#include "support/temp_home.h"

namespace tovik::service {
namespace {

using Argv = std::vector<std::string>;

class SystemdTest : public testing::TempHomeTest {
 protected:
  SystemdTest() { IsolatePath(); }
  std::string UnitPath() const { return HomePath(".config/systemd/user/tovik.service"); }
};

// exec_start and environment are passed already quoted, so each case states exactly what the unit
// must contain.
std::string ExpectedUnit(const std::string& exec_start, const std::string& environment) {
  return "[Unit]\n"
         "Description=Marlu CLI Daemon\n"
         "Documentation=https://github.com/korlund/tovik\n"
         "After=network.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         exec_start +
         " daemon\n"
         "Restart=always\n"
         "RestartSec=5\n"
         "Environment=" +
         environment +
         "\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

TEST(SystemdUnitTextTest, QuotesWhatSystemdWouldSplitOrExpand) {
  struct Case {
    std::string binary, home, exec_start, environment;
  };
  // A space makes the path double-quoted. "%" is doubled in both fields because systemd reads it
  // as a specifier. "$" is left as it is. A home containing quotes or a backslash makes the whole
  // assignment quoted, with backslash escapes. A newline becomes \x0a inside the quotes.
  const std::vector<Case> cases = {
      {"/usr/local/bin/tovik", "/home/ann", "/usr/local/bin/tovik", "HOME=/home/ann"},
      {"/opt/my apps/tovik", "/home/ann", "\"/opt/my apps/tovik\"", "HOME=/home/ann"},
      {"/opt/100%/tovik", "/home/a%n", "/opt/100%%/tovik", "HOME=/home/a%%n"},
      {"/opt/$x/tovik", "/home/ann", "/opt/$x/tovik", "HOME=/home/ann"},
      {"/usr/bin/tovik", "/home/a \"b\"\\c", "/usr/bin/tovik", "\"HOME=/home/a \\\"b\\\"\\\\c\""},
      {"/usr/bin/tovik", "/home/a\nb", "/usr/bin/tovik", "\"HOME=/home/a\\x0ab\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binary + " | " + c.home);
    auto text = systemdUnitText(c.binary, c.home);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, ExpectedUnit(c.exec_start, c.environment));
  }
}

TEST(SystemdUnitTextTest, RefusesExecutableNamesSystemdCannotRun) {
  // The executable path refuses double quote, single quote, backslash and newline, while a home
  // may contain them because the Environment line escapes them.
  for (const std::string path : {"/opt/a\"b/tovik", "/opt/a'b/tovik", "/opt/a\\b/tovik", "/opt/a\nb/tovik"}) {
    SCOPED_TRACE(path);
    auto text = systemdUnitText(path, "/home/ann");
    ASSERT_FALSE(text.has_value());
    EXPECT_NE(text.error().message().find("可执行文件路径含有 systemd 不接受的字符"), std::string::npos);
  }
}

// systemd itself reads the unit: a path with spaces and "%" must name the program.
TEST(SystemdUnitTextTest, RealSystemdAcceptsAPathWithSpaces) {
  if (!platform::CommandExists("systemd-analyze")) GTEST_SKIP() << "systemd-analyze not installed";
  testing::TempDir dir;
  // The file is written with mode 0755 so that ExecStart names a real executable.
  const std::string binary = testing::WriteFile(dir.Join("my apps 100%/tovik"), "#!/bin/sh\n", 0755);
  auto text = systemdUnitText(binary, dir.Join("home dir"));
  ASSERT_TRUE(text.has_value());
  const std::string unit = testing::WriteFile(dir.Join("tovik.service"), *text);
  auto outcome =
      platform::Run({.name = "systemd-analyze", .args = {"verify", "--man=no", unit}, .combine_output = true});
  EXPECT_TRUE(outcome.ok()) << outcome.result.stdout_text;
  EXPECT_EQ(outcome.result.stdout_text, "");
}

TEST_F(SystemdTest, InstallWritesTheUnitThenReloadsEnablesAndStarts) {
  FakeProgram("systemctl");
  auto manager = NewSystemdManager("/usr/local/bin/tovik");
  ASSERT_TRUE(manager->Install().has_value());

  EXPECT_EQ(testing::ReadFileOrEmpty(UnitPath()), ExpectedUnit("/usr/local/bin/tovik", "HOME=" + home()));
  EXPECT_EQ(testing::FileMode(UnitPath()), 0644);
  EXPECT_EQ(testing::FileMode(HomePath(".config/systemd/user")), 0755);
  // Install runs daemon-reload, enable and start in this order, each with --user.
  EXPECT_EQ(
      Calls("systemctl"),
      (std::vector<Argv>{{"--user", "daemon-reload"}, {"--user", "enable", "tovik"}, {"--user", "start", "tovik"}}));
}

TEST_F(SystemdTest, InstallTwiceRewritesTheUnitKeepingItsMode) {
  FakeProgram("systemctl");
  ASSERT_TRUE(NewSystemdManager("/old/tovik")->Install().has_value());
  chmod(UnitPath().c_str(), 0640);
  ASSERT_TRUE(NewSystemdManager("/new/tovik")->Install().has_value());
  EXPECT_EQ(testing::ReadFileOrEmpty(UnitPath()), ExpectedUnit("/new/tovik", "HOME=" + home()));
  // The second install replaces the content but keeps the 0640 mode set between the two installs.
  // Six calls are three per install.
  EXPECT_EQ(testing::FileMode(UnitPath()), 0640);
  EXPECT_EQ(Calls("systemctl").size(), 6u);
}

TEST_F(SystemdTest, InstallStopsAtTheFirstFailingStepWithTheToolsOutput) {
  struct Case {
    std::string failing_verb, message;
    size_t calls;
  };
  const std::vector<Case> cases = {
      {"daemon-reload", "重载 systemd 配置失败: exit status 1: Failed to connect to bus: No medium found\n", 1},
      {"enable", "启用服务失败: exit status 1: Failed to connect to bus: No medium found\n", 2},
      {"start", "启动服务失败: exit status 1: Failed to connect to bus: No medium found\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing_verb);
    std::remove((bin_dir() + "/systemctl.calls").c_str());
    // The script fails only for the verb given in $2, so the number of calls shows where Install
    // stopped: the failing verb is always the last call.
    FakeScript("systemctl", "if [ \"$2\" = " + c.failing_verb +
                                " ]; then echo 'Failed to connect to bus: No medium found' >&2; exit 1; fi\n");
    auto result = NewSystemdManager("/usr/bin/tovik")->Install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(Calls("systemctl").size(), c.calls);
    // A failed systemctl step leaves the unit file written.
    EXPECT_TRUE(testing::FileMode(UnitPath()) != -1) << "the unit file stays";
  }
}

TEST_F(SystemdTest, InstallReportsAnUnwritableDirectory) {
  FakeProgram("systemctl");
  // A regular file where the directory should be makes creating the unit directory fail before any
  // systemctl run.
  testing::WriteFile(HomePath(".config/systemd"), "not a directory");
  auto result = NewSystemdManager("/usr/bin/tovik")->Install();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message().rfind("创建服务目录失败: ", 0), 0u) << result.error().message();
  EXPECT_TRUE(Calls("systemctl").empty());
}

TEST_F(SystemdTest, UninstallIgnoresStopAndDisableFailuresAndRemovesTheUnit) {
  // stop and disable exit 5, yet Uninstall succeeds, removes the unit and still reloads.
  FakeScript("systemctl", "case \"$2\" in stop|disable) echo 'Unit tovik.service not loaded.' >&2; exit 5;; esac\n");
  testing::WriteFile(UnitPath(), "[Unit]\n");
  ASSERT_TRUE(NewSystemdManager("/usr/bin/tovik")->Uninstall().has_value());
  EXPECT_EQ(testing::FileMode(UnitPath()), -1);
  EXPECT_EQ(
      Calls("systemctl"),
      (std::vector<Argv>{{"--user", "stop", "tovik"}, {"--user", "disable", "tovik"}, {"--user", "daemon-reload"}}));
}

TEST_F(SystemdTest, UninstallWithoutAUnitStillReloadsAndReportsReloadFailure) {
  FakeScript("systemctl", "echo 'Failed to connect to bus: No medium found' >&2; exit 1\n");
  auto result = NewSystemdManager("/usr/bin/tovik")->Uninstall();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "重载 systemd 配置失败: exit status 1: Failed to connect to bus: No medium found\n");
  // With no unit file, stop, disable and daemon-reload all run. Only the reload failure is
  // returned, with its prefix.
  EXPECT_EQ(Calls("systemctl").size(), 3u);
}

TEST_F(SystemdTest, StartStopRestartPassTheRunnerErrorUnchanged) {
  FakeScript("systemctl", "echo \"Job for tovik.service failed.\"; exit 1\n");
  auto manager = NewSystemdManager("/usr/bin/tovik");
  // Control verbs return the runner's error without any prefix.
  EXPECT_EQ(manager->Start().error().message(), "exit status 1: Job for tovik.service failed.\n");
  EXPECT_EQ(manager->Stop().error().message(), "exit status 1: Job for tovik.service failed.\n");
  EXPECT_EQ(manager->Restart().error().message(), "exit status 1: Job for tovik.service failed.\n");
  EXPECT_EQ(
      Calls("systemctl"),
      (std::vector<Argv>{{"--user", "start", "tovik"}, {"--user", "stop", "tovik"}, {"--user", "restart", "tovik"}}));
  EXPECT_EQ(manager->GetName(), "tovik");
}

TEST_F(SystemdTest, IsInstalledNeedsTheUnitFileAndAnEnabledUnit) {
  struct Case {
    std::string name;
    bool unit_file;
    int is_enabled_exit;
    bool installed;
    size_t calls;
  };
  // Without a unit file, IsInstalled returns false without running systemctl. Otherwise the exit
  // status of is-enabled alone decides.
  const std::vector<Case> cases = {
      {"no unit file", false, 0, false, 0},
      {"enabled", true, 0, true, 1},
      {"disabled", true, 1, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((bin_dir() + "/systemctl.calls").c_str());
    std::remove(UnitPath().c_str());
    if (c.unit_file) testing::WriteFile(UnitPath(), "[Unit]\n");
    FakeProgram("systemctl", c.is_enabled_exit == 0 ? "enabled" : "disabled", c.is_enabled_exit);
    EXPECT_EQ(NewSystemdManager("/usr/bin/tovik")->IsInstalled(), c.installed);
    ASSERT_EQ(Calls("systemctl").size(), c.calls);
    if (c.calls > 0) {
      EXPECT_EQ(Calls("systemctl")[0], (Argv{"--user", "is-enabled", "tovik"}));
    }
  }
}

struct ClockReset {
  // This undoes SetClockForTesting and re-reads TZ. Declared before ScopedEnv, it is destroyed
  // after the variable is restored, so tzset sees the restored zone.
  ~ClockReset() {
    SetClockForTesting(nullptr);
    tzset();
  }
};

TEST_F(SystemdTest, StatusAsksOnlyWhatTheActiveStateAllows) {
  ClockReset reset;
  // "CST-8" names the local zone CST at UTC+8, so the show timestamp at 10:24:22 CST is 02:24:22
  // UTC. The clock below reads 90 s later, which gives the 90 s uptime.
  testing::ScopedEnv tz("TZ", "CST-8");
  tzset();
  SetClockForTesting([] { return Time::FromUnix(1776133462 + 90); });  // 2026-04-14T02:24:22Z + 90 s

  struct Case {
    std::string name, script;
    bool running, enabled;
    int pid;
    Duration uptime;
    std::string state;
    size_t calls;
  };
  const std::string active = "is-active) echo active;; ";
  // An inactive unit costs one call, and enabled stays false without asking. An active unit takes
  // is-active, is-enabled and two show queries, 4 calls. reloading asks is-enabled but is not
  // running. A timestamp of "n/a" or a failed show leaves pid and uptime at 0. A failing bus still
  // succeeds, with state "unknown".
  const std::vector<Case> cases = {
      {"stopped but enabled", "is-active) echo inactive; exit 3;; is-enabled) echo enabled;;", false, false, 0,
       Duration(0), "inactive", 1},
      {"running",
       active + "is-enabled) echo enabled;; show) case \"$3\" in *MainPID) echo 4242;; "
                "*Timestamp) echo 'Tue 2026-04-14 10:24:22 CST';; esac;;",
       true, true, 4242, std::chrono::seconds(90), "active", 4},
      {"running, no start time",
       active + "is-enabled) echo enabled;; show) case \"$3\" in *MainPID) echo 7;; "
                "*Timestamp) echo n/a;; esac;;",
       true, true, 7, Duration(0), "active", 4},
      {"running, show fails", active + "is-enabled) echo disabled; exit 1;; show) exit 1;;", true, false, 0,
       Duration(0), "active", 4},
      {"reloading", "is-active) echo reloading;; is-enabled) echo enabled;;", false, true, 0, Duration(0), "reloading",
       2},
      {"no user bus", "*) echo 'Failed to connect to bus' >&2; exit 1;;", false, false, 0, Duration(0), "unknown", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((bin_dir() + "/systemctl.calls").c_str());
    // $3 is the property passed to show. The script matches it by suffix, so MainPID and the
    // timestamp property each get their own answer.
    FakeScript("systemctl", "case \"$2\" in " + c.script + " esac\n");
    auto status = NewSystemdManager("/usr/bin/tovik")->Status();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->running, c.running);
    EXPECT_EQ(status->enabled, c.enabled);
    EXPECT_EQ(status->pid, c.pid);
    EXPECT_EQ(status->uptime, c.uptime);
    EXPECT_EQ(status->state, c.state);
    EXPECT_EQ(Calls("systemctl").size(), c.calls);
  }
}

// A zone name equal to the local zone's standard or daylight name takes that offset; any other
// name, UTC and PDT included, is read as UTC. With the CET rule, "CEST" in January still gives
// +02:00.
TEST(SystemdTimestampTest, LocalZoneNamesTakeTheirOffsetOthersAreUTC) {
  ClockReset reset;
  struct Case {
    std::string tz, text, rfc3339;
  };
  const std::vector<Case> cases = {
      {"CST-8", "Tue 2026-04-14 10:24:22 CST", "2026-04-14T10:24:22+08:00"},
      {"CST-8", "Tue 2026-04-14 10:24:22 UTC", "2026-04-14T10:24:22Z"},
      {"CST-8", "Tue 2026-04-14 10:24:22 PDT", "2026-04-14T10:24:22Z"},
      // The daylight-saving name is known in winter and the standard one in summer.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "Thu 2026-01-15 12:00:00 CEST", "2026-01-15T12:00:00+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "Wed 2026-07-15 12:00:00 CET", "2026-07-15T12:00:00+01:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz + " " + c.text);
    testing::ScopedEnv tz("TZ", c.tz);
    auto parsed = parseSystemdTimestamp(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(FormatRFC3339(*parsed), c.rfc3339);
  }
  // Refused forms: no weekday, a one-digit month, no seconds, month 13, and a non-digit hour.
  for (const std::string bad :
       {"", "n/a", "2026-04-14 10:24:22 CST", "Tue 2026-4-14 10:24:22 CST", "Tue 2026-04-14 10:24 CST",
        "Tue 2026-13-14 10:24:22 CST", "Tue 2026-04-14 1x:24:22 CST"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseSystemdTimestamp(bad).has_value());
  }
}

}  // namespace
}  // namespace tovik::service
