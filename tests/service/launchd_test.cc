/*
 * Tests the launchd manager inside a temporary home. launchctl, pgrep and ps are placed in the
 * test bin directory, and each test chooses their output and exit status. Calls reads back the
 * argument lists they were run with. Each test builds a manager with NewLaunchdManager and checks
 * three things: the property list it writes, the launchctl verbs it runs and their order, and
 * which command failures become errors and which are tolerated. ParsePlist reads the written file
 * with python3's plistlib, so an independent reader confirms how odd paths are escaped.
 * launchdPlistText is also called directly for text it must refuse.
 */
#include "service/launchd.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/json.h"
#include "platform/exec.h"
#include "support/temp_home.h"

namespace tovik::service {
namespace {

using Argv = std::vector<std::string>;

class LaunchdTest : public testing::TempHomeTest {
 protected:
  // By default launchctl prints nothing and succeeds, while pgrep and ps exit 1. Tests that do not
  // script these programs therefore see no running process.
  LaunchdTest() {
    FakeProgram("launchctl");
    FakeProgram("pgrep", "", 1);
    FakeProgram("ps", "", 1);
  }
  // The file name matches the label that GetName returns in InstallWritesTheAgentAndLoadsIt.
  std::string PlistPath() const { return HomePath("Library/LaunchAgents/com.marlu.tovik.plist"); }
  // Deleting the recorded calls lets each loop case count only its own launchctl runs.
  void ResetCalls(const std::string& name) { std::remove((bin_dir() + "/" + name + ".calls").c_str()); }
};

// Byte-exact text Install must write for paths that need no escaping. program is the first
// ProgramArguments entry; home is used in the HOME variable and in both log paths, which are the
// same file.
std::string ExpectedPlist(const std::string& program, const std::string& home) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "    <key>Label</key>\n"
         "    <string>com.marlu.tovik</string>\n"
         "    <key>ProgramArguments</key>\n"
         "    <array>\n"
         "        <string>" +
         program +
         "</string>\n"
         "        <string>daemon</string>\n"
         "    </array>\n"
         "    <key>RunAtLoad</key>\n"
         "    <true/>\n"
         "    <key>KeepAlive</key>\n"
         "    <true/>\n"
         "    <key>StandardOutPath</key>\n"
         "    <string>" +
         home +
         "/.marlu/logs/tovik.log</string>\n"
         "    <key>StandardErrorPath</key>\n"
         "    <string>" +
         home +
         "/.marlu/logs/tovik.log</string>\n"
         "    <key>EnvironmentVariables</key>\n"
         "    <dict>\n"
         "        <key>HOME</key>\n"
         "        <string>" +
         home +
         "</string>\n"
         "    </dict>\n"
         "</dict>\n"
         "</plist>\n";
}

// Reads a property list with python's plistlib and returns it as JSON, keys in file order.
Result<OrderedJson> ParsePlist(const std::string& path) {
  // dict_type=dict keeps the plist's key order and ParseOrderedJson keeps it too, so the
  // comparison in AnyPathGivesAValidPropertyList also checks the order of keys.
  const std::string script =
      "import json, plistlib, sys\n"
      "with open(sys.argv[1], 'rb') as f:\n"
      "    print(json.dumps(plistlib.load(f, dict_type=dict)))\n";
  // The script and the path are passed as separate arguments, so the odd characters in the path
  // need no shell quoting.
  auto outcome = platform::Run({.name = "python3", .args = {"-c", script, path}});
  // python's stderr is appended so that a plistlib parse error appears in the assertion message.
  if (!outcome.ok()) return Error(outcome.error->message() + ": " + outcome.result.stderr_text);
  return ParseOrderedJson(outcome.result.stdout_text);
}

TEST_F(LaunchdTest, InstallWritesTheAgentAndLoadsIt) {
  auto manager = NewLaunchdManager("/usr/local/bin/tovik");
  ASSERT_TRUE(manager->Install().has_value());
  EXPECT_EQ(testing::ReadFileOrEmpty(PlistPath()), ExpectedPlist("/usr/local/bin/tovik", home()));
  // Modes are checked for the agent file and for both directories Install has to create.
  EXPECT_EQ(testing::FileMode(PlistPath()), 0644);
  EXPECT_EQ(testing::FileMode(HomePath("Library/LaunchAgents")), 0755);
  EXPECT_EQ(testing::FileMode(HomePath(".marlu/logs")), 0755);
  // Install runs exactly one launchctl command: load with the full path of the agent file.
  EXPECT_EQ(Calls("launchctl"), (std::vector<Argv>{{"load", PlistPath()}}));
  EXPECT_EQ(manager->GetName(), "com.marlu.tovik");
  EXPECT_TRUE(manager->IsInstalled());
}

TEST_F(LaunchdTest, AnyPathGivesAValidPropertyList) {
  if (!platform::CommandExists("python3")) GTEST_SKIP() << "python3 not installed";
  // This home holds every XML special character (&, <, >, " and '), so the writer must escape each
  // of them. SetEnv makes the manager derive all its paths from it.
  const std::string home = HomePath("R&D <\"team\"> 'x'");
  SetEnv("HOME", home);
  // The program path adds CR, tab and non-ASCII UTF-8. XML text can carry all of these, so Install
  // must accept them and keep them unchanged.
  const std::string program = "/opt/a&b/<c> \"d\" 'e'\r\t/中文/tovik";
  ASSERT_TRUE(NewLaunchdManager(program)->Install().has_value());

  // PlistPath is built from the test's original home, not from the changed HOME, so this path is
  // spelled out here.
  auto plist = ParsePlist(home + "/Library/LaunchAgents/com.marlu.tovik.plist");
  ASSERT_TRUE(plist.has_value()) << plist.error().message();
  const std::string log = home + "/.marlu/logs/tovik.log";
  const OrderedJson want = {
      {"Label", "com.marlu.tovik"},
      {"ProgramArguments", {program, "daemon"}},
      {"RunAtLoad", true},
      {"KeepAlive", true},
      {"StandardOutPath", log},
      {"StandardErrorPath", log},
      {"EnvironmentVariables", {{"HOME", home}}},
  };
  // Comparing indented dumps gives a readable diff and compares key order as well as values.
  EXPECT_EQ(DumpIndented(*plist), DumpIndented(want));
}

TEST(LaunchdPlistTest, RefusesTextXmlCannotCarry) {
  // The literal is split so that the b is not read as part of the \x01 hex escape.
  for (const std::string& bad : {std::string("/opt/a\x01"
                                             "b"),
                                 std::string("/opt/\xff/tovik"), std::string("/opt/\xc3")}) {
    // Each bad string is tried both as the program and as the home: a control byte that XML 1.0
    // cannot carry, a byte that never occurs in UTF-8, and a lead byte with its continuation byte
    // missing.
    EXPECT_FALSE(launchdPlistText(bad, "/Users/ann").has_value());
    EXPECT_FALSE(launchdPlistText("/usr/bin/tovik", bad).has_value());
  }
}

TEST_F(LaunchdTest, InstallReportsALoadFailure) {
  FakeProgram("launchctl", "Load failed: 5: Input/output error", 5);
  auto result = NewLaunchdManager("/usr/local/bin/tovik")->Install();
  ASSERT_FALSE(result.has_value());
  // The expected message has the load prefix, then "exit status 5: ", then launchctl's output with
  // its trailing newline.
  EXPECT_EQ(result.error().message(), "加载服务失败: exit status 5: Load failed: 5: Input/output error\n");
}

TEST_F(LaunchdTest, UninstallToleratesAnAgentFileAlreadyGone) {
  struct Case {
    std::string name;
    bool file;
    std::string unload_output;
    int unload_exit;
    std::string error;  // empty: success
  };
  // The second case runs unload while the file is gone, and unload fails with "No such file";
  // Uninstall still succeeds. The third case shows that any other unload failure is returned and
  // the file is left in place.
  const std::vector<Case> cases = {
      {"loaded agent", true, "", 0, ""},
      {"file deleted by hand", false, "/x.plist: No such file or directory", 1, ""},
      {"other unload failure", true, "Unload failed: 5: Input/output error", 5,
       "卸载服务失败: exit status 5: Unload failed: 5: Input/output error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCalls("launchctl");
    // Each case starts without an agent file and writes a minimal one only when the case asks for
    // it.
    std::remove(PlistPath().c_str());
    if (c.file) testing::WriteFile(PlistPath(), "<plist/>\n");
    FakeProgram("launchctl", c.unload_output, c.unload_exit);
    auto result = NewLaunchdManager("/usr/bin/tovik")->Uninstall();
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(testing::FileMode(PlistPath()), -1);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
      EXPECT_NE(testing::FileMode(PlistPath()), -1) << "a still loaded agent keeps its file";
    }
    // unload is run once in every case, even when the file is already absent.
    EXPECT_EQ(Calls("launchctl"), (std::vector<Argv>{{"unload", PlistPath()}}));
  }
}

TEST_F(LaunchdTest, StartStopRestart) {
  const std::string listed = "PID\tStatus\tLabel\n123\t0\tcom.marlu.tovik\n";
  struct Case {
    std::string name, list_output;
    std::function<Result<void>(Manager&)> operation;
    std::vector<Argv> calls;
  };
  const std::string path = PlistPath();
  // Start lists first and unloads before loading only when the label appears in the listing. Stop
  // only unloads. Restart unloads and then loads without listing.
  const std::vector<Case> cases = {
      {"start when loaded", listed, [](Manager& m) { return m.Start(); }, {{"list"}, {"unload", path}, {"load", path}}},
      {"start when not loaded",
       "PID\tStatus\tLabel\n",
       [](Manager& m) { return m.Start(); },
       {{"list"}, {"load", path}}},
      {"stop", listed, [](Manager& m) { return m.Stop(); }, {{"unload", path}}},
      {"restart", listed, [](Manager& m) { return m.Restart(); }, {{"unload", path}, {"load", path}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCalls("launchctl");
    // The script prints the listing only for the list verb and exits 0 for every verb.
    FakeScript("launchctl", "[ \"$1\" = list ] && printf '" + c.list_output + "'\nexit 0\n");
    auto manager = NewLaunchdManager("/usr/bin/tovik");
    EXPECT_TRUE(c.operation(*manager).has_value());
    EXPECT_EQ(Calls("launchctl"), c.calls);
  }

  // Restart ignores a failed unload but not a failed load.
  ResetCalls("launchctl");
  // load prints "Load failed" and exits 5; every other verb prints "Could not find" and exits 3.
  FakeScript("launchctl", "[ \"$1\" = load ] && { echo 'Load failed'; exit 5; }\necho 'Could not find'; exit 3\n");
  // Restart's unload exits 3, but the error returned is the load's. Neither Restart nor Stop adds
  // a prefix to the runner's message.
  EXPECT_EQ(NewLaunchdManager("/usr/bin/tovik")->Restart().error().message(), "exit status 5: Load failed\n");
  EXPECT_EQ(NewLaunchdManager("/usr/bin/tovik")->Stop().error().message(), "exit status 3: Could not find\n");
}

TEST_F(LaunchdTest, StatusFollowsTheListAndTheSharedProcessProbe) {
  struct Case {
    std::string name;
    bool file;
    std::string launchctl_script, pgrep_script;
    bool ok, running, enabled;
    int pid;
    Duration uptime;
    std::string state;
    size_t launchctl_calls;
  };
  // The PID column shows "-", so the listing alone gives no PID. The pid and uptime come from
  // pgrep and ps.
  const std::string listed = "printf 'PID\\tStatus\\tLabel\\n-\\t0\\tcom.marlu.tovik\\n'";
  // Worked example: ps prints 05:07, which is 5*60+7 = 307 s, the uptime expected when pgrep
  // reports PID 77. With no agent file, launchctl is never run. When pgrep finds nothing, a listed
  // agent is still running, with pid and uptime 0.
  const std::vector<Case> cases = {
      {"no agent file", false, listed, "echo 77", true, false, false, 0, Duration(0), "not-installed", 0},
      {"listed with a daemon", true, listed, "echo 77", true, true, true, 77, std::chrono::seconds(307), "running", 1},
      {"listed between restarts", true, listed, "exit 1", true, true, true, 0, Duration(0), "running", 1},
      {"not listed", true, "printf 'PID\\tStatus\\tLabel\\n'", "echo 77", true, false, false, 0, Duration(0), "stopped",
       1},
      {"launchctl fails", true, "exit 1", "echo 77", false, false, false, 0, Duration(0), "", 1},
  };
  // ps gives the same elapsed time in every case; only cases where pgrep prints a PID should
  // report it as uptime.
  FakeProgram("ps", "05:07");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCalls("launchctl");
    std::remove(PlistPath().c_str());
    if (c.file) testing::WriteFile(PlistPath(), "<plist/>\n");
    FakeScript("launchctl", c.launchctl_script + "\n");
    FakeScript("pgrep", c.pgrep_script + "\n");
    auto status = NewLaunchdManager("/usr/bin/tovik")->Status();
    EXPECT_EQ(Calls("launchctl").size(), c.launchctl_calls);
    if (!c.ok) {
      ASSERT_FALSE(status.has_value());
      // The launchctl script prints nothing, so the message is the prefix and exit status with no
      // output appended.
      EXPECT_EQ(status.error().message(), "获取服务列表失败: exit status 1");
      continue;
    }
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->running, c.running);
    EXPECT_EQ(status->enabled, c.enabled);
    EXPECT_EQ(status->pid, c.pid);
    EXPECT_EQ(status->uptime, c.uptime);
    EXPECT_EQ(status->state, c.state);
  }
}

TEST_F(LaunchdTest, IsLoadedAndIsInstalledNeverFail) {
  auto manager = NewLaunchdManager("/usr/bin/tovik");
  EXPECT_FALSE(manager->IsInstalled());
  // A failing launchctl makes IsLoaded return false rather than an error.
  FakeProgram("launchctl", "", 1);
  EXPECT_FALSE(manager->IsLoaded());
  // A bare row carrying the label, without the header line, is enough for IsLoaded to return true.
  FakeProgram("launchctl", "-\t0\tcom.marlu.tovik");
  EXPECT_TRUE(manager->IsLoaded());
  // Writing the file is all it takes for IsInstalled to become true; no launchctl output is
  // involved.
  testing::WriteFile(PlistPath(), "<plist/>\n");
  EXPECT_TRUE(manager->IsInstalled());
}

}  // namespace
}  // namespace tovik::service
