/*
 * Tests the cron-based service manager against a shell-script crontab that keeps its table in a
 * file under the fake bin directory. Install reads the table with -l, appends an @reboot line for
 * the executable and hands crontab a temporary file, after making sure cron runs. Uninstall reads
 * and filters the table, then rewrites it or removes it with -r. Stop, Restart and Status rely on
 * pkill, a detached launch of the executable, pgrep and ps. The fixture fakes those tools and
 * points TMPDIR at a private directory, so leftover temporary files can be counted.
 */
#include "service/cron.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/exec.h"
#include "support/temp_home.h"

namespace tovik::service {
namespace {

using Argv = std::vector<std::string>;

// A crontab that behaves like Debian's: -l fails with "no crontab for" when
// there is none, -r removes it, and a file without a final line feed is refused.
class CronTest : public testing::TempHomeTest {
 protected:
  CronTest() {
    // Fakes shadow the real service tools so no test touches the system's cron or processes.
    FakeProgram("service");
    FakeProgram("systemctl");
    FakeProgram("pkill");
    // pgrep exits 1 by default, so no daemon is found unless a test installs another fake.
    FakeProgram("pgrep", "", 1);
    SetEnv("TMPDIR", tmp_.path());
    // An install also records the given file's octal permission bits in crontab.mode and copies
    // the file into State(), which the helpers below read and write.
    FakeScript("crontab", "state=" + State() +
                              "\n"
                              "case \"$1\" in\n"
                              "  -l) if [ -f \"$state\" ]; then cat \"$state\"; else echo 'no crontab for tester' >&2; "
                              "exit 1; fi;;\n"
                              "  -r) rm -f \"$state\";;\n"
                              "  *) if [ -n \"$(tail -c1 \"$1\")\" ]; then echo \"new crontab file is missing newline "
                              "before EOF, can't install.\"; exit 1; fi\n"
                              "     stat -c %a \"$1\" > " +
                              bin_dir() +
                              "/crontab.mode; cp \"$1\" \"$state\";;\n"
                              "esac\n");
  }
  std::string State() const { return bin_dir() + "/crontab.current"; }
  void SetCrontab(const std::string& text) { testing::WriteFile(State(), text); }
  std::string Crontab() const { return testing::ReadFileOrEmpty(State()); }
  // FileMode returns -1 for a missing path, so this tells whether any table exists, even an empty
  // one.
  bool HasCrontab() const { return testing::FileMode(State()) != -1; }
  // Only the -l, -r and install calls' first words, for brevity.
  std::vector<std::string> CrontabVerbs() const {
    std::vector<std::string> verbs;
    for (const auto& call : Calls("crontab"))
      verbs.push_back(call.empty() ? "" : (call[0][0] == '-' ? call[0] : "FILE"));
    return verbs;
  }
  // Lists what remains in the private TMPDIR, where Install and Uninstall must not leave their
  // temporary files.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(tmp_.path().c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    return names;
  }

 private:
  testing::TempDir tmp_;
};

TEST_F(CronTest, InstallAppendsTheEntryWithALineFeed) {
  struct Case {
    std::string name;
    std::optional<std::string> before;
    std::string after;
  };
  const std::string entry = "@reboot /usr/local/bin/tovik daemon\n";
  // A table without a final line feed gets one before the entry is appended, since the fake
  // crontab refuses such a file. A missing or empty table yields just the entry.
  const std::vector<Case> cases = {
      {"no crontab", std::nullopt, entry},
      {"empty crontab", "", entry},
      {"job without final line feed", "0 * * * * backup", "0 * * * * backup\n" + entry},
      {"job with line feed", "# m h dom mon dow command\n0 * * * * backup\n",
       "# m h dom mon dow command\n0 * * * * backup\n" + entry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the table so the no-crontab case really starts without one.
    std::remove(State().c_str());
    if (c.before) SetCrontab(*c.before);
    auto result = NewCronManager("/usr/local/bin/tovik")->Install();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(Crontab(), c.after);
  }
  // The temporary file handed to crontab has mode 600.
  EXPECT_EQ(testing::ReadFileOrEmpty(bin_dir() + "/crontab.mode"), "600\n");
  EXPECT_TRUE(TempFiles().empty()) << "the temporary file is removed";
}

TEST_F(CronTest, InstallRefusesASecondEntryButAddsOneForAMovedExecutable) {
  SetCrontab("@reboot /usr/local/bin/tovik daemon\n");
  // A second Install for the same path fails with the already-exists message.
  auto again = NewCronManager("/usr/local/bin/tovik")->Install();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "cron 任务已存在");

  // A different executable path is a different entry: it is added after the first, and IsInstalled
  // matches on the exact path.
  auto moved = NewCronManager("/opt/tovik/tovik");
  EXPECT_FALSE(moved->IsInstalled());
  ASSERT_TRUE(moved->Install().has_value());
  EXPECT_EQ(Crontab(), "@reboot /usr/local/bin/tovik daemon\n@reboot /opt/tovik/tovik daemon\n");
  EXPECT_TRUE(moved->IsInstalled());
}

TEST_F(CronTest, InstallMakesSureCronRuns) {
  // When service cron status exits non-zero, Install runs service cron start and then systemctl
  // start cron. Neither failure makes Install fail.
  FakeProgram("service", "cron is not running", 3);
  FakeProgram("systemctl", "", 1, "System has not been booted with systemd");
  ASSERT_TRUE(NewCronManager("/usr/bin/tovik")->Install().has_value());
  EXPECT_EQ(Calls("service"), (std::vector<Argv>{{"cron", "status"}, {"cron", "start"}}));
  EXPECT_EQ(Calls("systemctl"), (std::vector<Argv>{{"start", "cron"}}));

  // With status succeeding, Start only checks status, so the service call log grows by one to
  // three.
  FakeProgram("service");
  ASSERT_TRUE(NewCronManager("/usr/bin/tovik2")->Start().has_value());
  EXPECT_EQ(Calls("service").size(), 3u) << "a running cron is not started again";
}

TEST_F(CronTest, InstallFailures) {
  struct Case {
    std::string name, crontab_script, message;
  };
  // Errors are wrapped twice, outer step then inner step. A failing -l reports its exit status,
  // while a refused install quotes crontab's stdout with its line feed.
  const std::vector<Case> cases = {
      {"crontab -l fails", "echo 'crontab: permission denied' >&2; exit 1",
       "获取当前 crontab 失败: 获取 crontab 失败: exit status 1"},
      {"crontab refuses the file", "[ \"$1\" = -l ] && exit 0; echo 'bad minute'; exit 1",
       "安装 crontab 失败: 安装 crontab 失败: bad minute\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScript("crontab", c.crontab_script + "\n");
    auto result = NewCronManager("/usr/bin/tovik")->Install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
  }
  // The temporary file is removed even when crontab refuses it.
  EXPECT_TRUE(TempFiles().empty());

  // With no crontab on the PATH, Install reports cron as not installed.
  IsolatePath();
  std::remove((bin_dir() + "/crontab").c_str());
  EXPECT_EQ(NewCronManager("/usr/bin/tovik")->Install().error().message(), "cron 未安装，请先安装 cron");
}

TEST_F(CronTest, PathWithSpacesGivesAWorkingLine) {
  // The program records that it ran with "daemon".
  const std::string dir = home() + "/my apps/50% 'off'";
  const std::string binary = testing::WriteFile(dir + "/tovik", "#!/bin/sh\necho \"$1\" > \"$HOME/ran\"\n", 0755);
  auto manager = NewCronManager(binary);
  ASSERT_TRUE(manager->Install().has_value());
  EXPECT_TRUE(manager->IsInstalled());

  const std::string line = Crontab();
  ASSERT_EQ(line.rfind("@reboot ", 0), 0u);
  // What cron does with the command: "\%" becomes "%", then /bin/sh runs it.
  std::string command = line.substr(8, line.size() - 9);
  for (size_t at; (at = command.find("\\%")) != std::string::npos;) command.erase(at, 1);
  // Only the path's own percent sign may be left after unescaping.
  ASSERT_EQ(command.find('%'), command.rfind('%')) << "no unescaped % for cron to cut at: " << line;
  // The script writes its first argument to $HOME/ran, so running the line through /bin/sh shows
  // the quoting worked.
  auto ran = platform::Run({.name = "/bin/sh", .args = {"-c", command}});
  ASSERT_TRUE(ran.ok()) << line;
  EXPECT_EQ(testing::ReadFileOrEmpty(home() + "/ran"), "daemon\n");

  // Uninstall must recognise the same quoted line in order to remove it.
  ASSERT_TRUE(manager->Uninstall().has_value());
  EXPECT_FALSE(manager->IsInstalled());
}

TEST_F(CronTest, InstallRefusesAPathWithALineBreak) {
  // A line feed in the path would split the cron line, so Install fails before any table is
  // written.
  auto result = NewCronManager("/opt/a\nb/tovik")->Install();
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message().find("换行符"), std::string::npos);
  EXPECT_FALSE(HasCrontab());
}

TEST_F(CronTest, UninstallRemovesOnlyOurLine) {
  struct Case {
    std::string name;
    std::optional<std::string> before;
    std::optional<std::string> after;  // nullopt: no crontab left
    std::vector<std::string> verbs;
  };
  const std::string entry = "@reboot /usr/bin/tovik daemon";
  // A missing table needs only -l. If ours was the only line, the table is removed with -r instead
  // of being written empty. Otherwise the remaining lines are rewritten trimmed, with blank lines
  // kept and a final line feed, even when nothing matched.
  const std::vector<Case> cases = {
      {"no crontab", std::nullopt, std::nullopt, {"-l"}},
      {"only our line", entry + "\n", std::nullopt, {"-l", "-r"}},
      {"ours among others, indented and blank lines",
       "  0 * * * * backup  \n\n" + entry + "\n\t# note\n",
       "0 * * * * backup\n\n# note\n",
       {"-l", "FILE"}},
      {"ours last without line feed", "0 * * * * backup\n" + entry, "0 * * * * backup\n", {"-l", "FILE"}},
      {"not there", "0 * * * * backup\n", "0 * * * * backup\n", {"-l", "FILE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(State().c_str());
    // Clears the call log so CrontabVerbs sees only this case's calls.
    std::remove((bin_dir() + "/crontab.calls").c_str());
    if (c.before) SetCrontab(*c.before);
    auto result = NewCronManager("/usr/bin/tovik")->Uninstall();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(HasCrontab(), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(Crontab(), *c.after);
    }
    EXPECT_EQ(CrontabVerbs(), c.verbs);
  }
}

TEST_F(CronTest, UninstallFailures) {
  FakeScript("crontab", "echo 'crontab: permission denied' >&2; exit 1\n");
  EXPECT_EQ(NewCronManager("/usr/bin/tovik")->Uninstall().error().message(),
            "获取当前 crontab 失败: 获取 crontab 失败: exit status 1");
  // Here -l succeeds with our line among others, so the rewrite is attempted, and its failure
  // carries crontab's stdout.
  FakeScript("crontab",
             "[ \"$1\" = -l ] && { printf 'a\\n@reboot /usr/bin/tovik daemon\\n'; exit 0; }; echo nope; exit 1\n");
  EXPECT_EQ(NewCronManager("/usr/bin/tovik")->Uninstall().error().message(),
            "更新 crontab 失败: 安装 crontab 失败: nope\n");
}

TEST_F(CronTest, StopSignalsEveryDaemonAndNeverFails) {
  // pkill exiting 1, which means no process matched, still gives success.
  FakeProgram("pkill", "", 1);
  auto manager = NewCronManager("/usr/bin/tovik");
  EXPECT_TRUE(manager->Stop().has_value());
  EXPECT_EQ(Calls("pkill"), (std::vector<Argv>{{"-f", "tovik daemon"}}));
  EXPECT_EQ(manager->GetName(), "tovik-cron");
  // The entry has no line feed; Install adds one when writing.
  EXPECT_EQ(manager->cronEntry(), "@reboot /usr/bin/tovik daemon");
}

TEST_F(CronTest, RestartStopsThenStartsADetachedDaemon) {
  FakeProgram("pkill");
  SetCrontab("@reboot /x daemon\n");
  const std::string binary = bin_dir() + "/my tovik";
  // The script writes its arguments to a temporary mark and renames it, so the .ran file appears
  // only when complete.
  testing::WriteFile(binary, "#!/bin/sh\necho \"$@\" > \"$0.ran.tmp\"\nmv \"$0.ran.tmp\" \"$0.ran\"\n", 0755);
  ASSERT_TRUE(NewCronManager(binary)->Restart().has_value());
  EXPECT_EQ(Calls("pkill"), (std::vector<Argv>{{"-f", "tovik daemon"}}));
  // The daemon runs on its own; wait until it has written its mark.
  for (int i = 0; i < 1000 && testing::FileMode(binary + ".ran") == -1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::ReadFileOrEmpty(binary + ".ran"), "daemon\n");
  EXPECT_EQ(Crontab(), "@reboot /x daemon\n") << "the crontab is left alone";

  // A missing executable makes Restart fail.
  auto missing = NewCronManager(home() + "/gone/tovik")->Restart();
  EXPECT_FALSE(missing.has_value());
}

TEST_F(CronTest, StatusCombinesTheCrontabAndTheProcessProbe) {
  struct Case {
    std::string name;
    bool entry;
    std::string pgrep_script;
    bool running;
    int pid;
    Duration uptime;
    std::string state;
    size_t ps_calls;
  };
  // With several PIDs the first is reported, and ps gives its elapsed time: 01:02:03 is 3600 + 120
  // + 3 = 3723 s. Blank or non-numeric pgrep output counts as stopped, and ps is not called.
  // enabled comes from the crontab entry alone.
  const std::vector<Case> cases = {
      {"running, several daemons", true, "printf '1234\\n5678\\n'", true, 1234, std::chrono::seconds(3723), "running",
       1},
      {"no daemon", true, "exit 1", false, 0, Duration(0), "stopped", 0},
      {"empty output", false, "echo '  '", false, 0, Duration(0), "stopped", 0},
      {"garbage", false, "echo abc", false, 0, Duration(0), "stopped", 0},
  };
  FakeProgram("ps", "   01:02:03");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the ps call log and the table so each case starts fresh; the pgrep log is cleared at
    // the end of the loop.
    std::remove((bin_dir() + "/ps.calls").c_str());
    std::remove(State().c_str());
    if (c.entry) SetCrontab("@reboot /usr/bin/tovik daemon\n");
    FakeScript("pgrep", c.pgrep_script + "\n");
    auto status = NewCronManager("/usr/bin/tovik")->Status();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->enabled, c.entry);
    EXPECT_EQ(status->running, c.running);
    EXPECT_EQ(status->pid, c.pid);
    EXPECT_EQ(status->uptime, c.uptime);
    EXPECT_EQ(status->state, c.state);
    EXPECT_EQ(Calls("pgrep"), (std::vector<Argv>{{"-f", "tovik daemon"}}));
    EXPECT_EQ(Calls("ps").size(), c.ps_calls);
    if (c.ps_calls > 0) {
      EXPECT_EQ(Calls("ps")[0], (Argv{"-p", "1234", "-o", "etime="}));
    }
    std::remove((bin_dir() + "/pgrep.calls").c_str());
  }
}

TEST_F(CronTest, IsInstalledIsFalseWithoutACrontab) {
  // Without a table, -l fails, yet IsInstalled and Status report not installed rather than an
  // error.
  EXPECT_FALSE(NewCronManager("/usr/bin/tovik")->IsInstalled());
  FakeProgram("pgrep", "", 1);
  auto status = NewCronManager("/usr/bin/tovik")->Status();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->enabled);
}

}  // namespace
}  // namespace tovik::service
