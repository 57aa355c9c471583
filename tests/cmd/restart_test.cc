/*
 * Tests the restart command against the real systemd and cron service managers, driven by fake
 * systemctl, crontab and pkill programs on an isolated PATH. Restart refuses when the platform has
 * no manager or the unit is not both present and enabled. It restarts an enabled systemd user unit
 * and reports a failed restart with the command's output. Under cron it kills the running daemon
 * and starts a detached new one, leaving the crontab as it was.
 */
#include "cmd/restart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "service/cron.h"
#include "service/systemd.h"
#include "support/temp_home.h"

namespace tovik::cmd {
namespace {

using Argv = std::vector<std::string>;

class RestartTest : public testing::TempHomeTest {
 protected:
  // Only the fakes installed by each test can be found on PATH.
  RestartTest() { IsolatePath(); }

  Result<void> Run(const service::ManagerFactory& factory, const std::string& executable = "/usr/local/bin/tovik") {
    // executable is the binary path passed to the manager factory; it defaults to an installed
    // location.
    return runRestart(Streams{in_, out_, err_}, executable, factory);
  }
  std::string Out() const { return out_.str(); }

  static service::ManagerFactory Systemd() {
    // The factory builds a manager for the given executable path; the "no manager" case returns
    // nullptr instead.
    return [](const std::string& path) { return service::NewSystemdManager(path); };
  }

 private:
  std::istringstream in_;
  std::ostringstream out_, err_;
};

TEST_F(RestartTest, RefusesWithoutAManagerOrAnInstalledService) {
  struct Case {
    std::string name;
    service::ManagerFactory factory;
    bool unit_file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no manager", [](const std::string&) { return nullptr; }, false, "当前平台不支持服务管理"},
      {"no unit", Systemd(), false, "服务未安装，请先运行 'tovik setup'"},
      {"unit disabled", Systemd(), true, "服务未安装，请先运行 'tovik setup'"},
  };
  // is-enabled answers "disabled" with exit 1 in every case, so even the case with a unit file
  // counts as not installed.
  FakeProgram("systemctl", "disabled", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The unit file is written only for the last case, so the earlier cases see no file at all.
    if (c.unit_file) testing::WriteFile(HomePath(".config/systemd/user/tovik.service"), "[Unit]\n");
    auto result = Run(c.factory);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(Out(), "");
  }
  // call[1] is the verb after "--user"; no refusal may go as far as a restart.
  for (const auto& call : Calls("systemctl")) EXPECT_NE(call[1], "restart");
}

TEST_F(RestartTest, RestartsAnInstalledSystemdUnit) {
  testing::WriteFile(HomePath(".config/systemd/user/tovik.service"), "[Unit]\n");
  FakeProgram("systemctl", "enabled");
  ASSERT_TRUE(Run(Systemd()).has_value());
  EXPECT_EQ(Out(), "正在重启服务...\n服务已重启\n");
  EXPECT_EQ(Calls("systemctl"), (std::vector<Argv>{{"--user", "is-enabled", "tovik"}, {"--user", "restart", "tovik"}}));
}

TEST_F(RestartTest, ReportsAFailedRestart) {
  testing::WriteFile(HomePath(".config/systemd/user/tovik.service"), "[Unit]\n");
  // The script fails only when its second argument is "restart", so the is-enabled check before it
  // passes.
  FakeScript("systemctl", "[ \"$2\" = restart ] && { echo 'Job for tovik.service failed.'; exit 1; }\nexit 0\n");
  auto result = Run(Systemd());
  ASSERT_FALSE(result.has_value());
  // The error carries the exit status and the command's captured output.
  EXPECT_EQ(result.error().message(), "重启服务失败: exit status 1: Job for tovik.service failed.\n");
  // The progress line is printed before the attempt, while the success line never appears.
  EXPECT_EQ(Out(), "正在重启服务...\n");
}

TEST_F(RestartTest, UnderCronStopsTheDaemonAndStartsANewOneLeavingTheCrontab) {
  // One unrelated job and one @reboot line for the daemon; the test checks at the end that this
  // content is unchanged.
  const std::string crontab = "0 * * * * backup\n@reboot " + bin_dir() + "/tovik daemon\n";
  testing::WriteFile(bin_dir() + "/crontab.current", crontab);
  // -l prints the stored table and every other use exits 1, so any attempt to write a new table
  // would fail the run.
  FakeScript("crontab", "[ \"$1\" = -l ] && exec /bin/cat \"$0.current\"\nexit 1\n");
  FakeProgram("pkill");
  // The new daemon marks that it ran; it is started detached, so wait for the mark.
  const std::string binary = bin_dir() + "/tovik";
  // The fake binary writes its first argument to a temporary file and then renames it, so the .ran
  // mark never appears half-written.
  testing::WriteFile(binary, "#!/bin/sh\necho \"$1\" > \"$0.tmp\" && /bin/mv \"$0.tmp\" \"$0.ran\"\n", 0755);

  auto result = Run([](const std::string& path) { return service::NewCronManager(path); }, binary);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(Out(), "正在重启服务...\n服务已重启\n");
  EXPECT_EQ(Calls("pkill"), (std::vector<Argv>{{"-f", "tovik daemon"}}));
  // The daemon is started detached, so the test polls up to 1000 times 10 ms, about 10 seconds,
  // for the mark.
  for (int i = 0; i < 1000 && testing::FileMode(binary + ".ran") == -1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::ReadFileOrEmpty(binary + ".ran"), "daemon\n");
  EXPECT_EQ(Calls("crontab"), (std::vector<Argv>{{"-l"}}));
  EXPECT_EQ(testing::ReadFileOrEmpty(bin_dir() + "/crontab.current"), crontab);
}

}  // namespace
}  // namespace tovik::cmd
