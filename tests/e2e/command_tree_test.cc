/*
 * Runs the built binary in a temporary home and checks the command tree it exposes: root help, the
 * hidden daemon command, the three version outputs, failures on unknown commands or flags, the
 * persistent verbose flag, per-command help and shell completion. Each test sees only the exit
 * status and the captured stdout and stderr, so the checks pin exact text, prefixes or regex
 * shapes. A prefix is checked with rfind(text, 0), which returns 0 only when the output starts
 * with that text.
 */
#include <gtest/gtest.h>

#include <regex>

#include "support/run_binary.h"
#include "support/temp_home.h"

namespace tovik {
namespace {

using testing::RunTovik;

class CommandTreeTest : public testing::TempHomeTest {};

TEST_F(CommandTreeTest, RootHelpListsCommandsButNotDaemon) {
  // No arguments, --help and help must all print the same root help. SCOPED_TRACE tags any failure
  // with the argv that caused it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--help"}, {"help"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto run = RunTovik(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("tovik 是 Marlu 项目的 PC 端 CLI 工具，提供以下功能：\n\n- 设备注册与心跳上报\n", 0), 0u)
        << run.out;
    for (const std::string cmd : {"doctor", "login", "logout", "notify", "restart", "setup", "status", "uninstall",
                                  "update", "version", "help", "completion"}) {
      // The pattern needs a newline, two spaces, the name, at least one space and then a
      // non-space. That matches a command listed with its description, not a bare mention of the
      // name elsewhere.
      EXPECT_TRUE(std::regex_search(run.out, std::regex("\n  " + cmd + " +\\S"))) << cmd;
    }
    // daemon must not appear in the command list, although the next test shows it still runs.
    EXPECT_FALSE(std::regex_search(run.out, std::regex("\n  daemon ")));
  }
}

TEST_F(CommandTreeTest, HiddenDaemonStillHasHelp) {
  auto run = RunTovik({"daemon", "--help"});
  EXPECT_EQ(run.status, 0);
  // The hidden command keeps its own long help even though the root list leaves it out.
  EXPECT_EQ(run.out.rfind("启动 tovik 后台守护进程。\n\n此命令由 systemd/launchd 自动调用，用户无需手动执行。", 0), 0u);
  EXPECT_NE(run.out.find("- SSH 公钥接收服务\n"), std::string::npos);
}

TEST_F(CommandTreeTest, VersionThreeWays) {
  auto plain = RunTovik({"version"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "tovik version v0.1.0\n");

  // -v and --verbose both switch version to the three-line form.
  for (const std::string flag : {"-v", "--verbose"}) {
    auto verbose = RunTovik({"version", flag});
    EXPECT_EQ(verbose.status, 0);
    // regex_match must cover the whole output: a seven-hex-digit commit and a UTC timestamp of the
    // form 2024-01-02T03:04:05Z, each on its own line and with nothing after.
    EXPECT_TRUE(std::regex_match(
        verbose.out,
        std::regex("tovik version v0\\.1\\.0\ncommit: [0-9a-f]{7}\nbuilt: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n")))
        << verbose.out;
  }

  // The root flag uses a shorter format than the version subcommand and has no word "version".
  auto root_flag = RunTovik({"--version"});
  EXPECT_EQ(root_flag.status, 0);
  EXPECT_EQ(root_flag.out, "tovik v0.1.0\n");
}

TEST_F(CommandTreeTest, UnknownCommandOrFlagFails) {
  // Covers an unknown command, an unknown flag on a known command, and update --version with no
  // value. update has its own --version flag that takes a string, so the bare flag fails instead
  // of falling back to the root flag.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"frobnicate"}, {"status", "--no-such-flag"}, {"update", "--version"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto run = RunTovik(args);
    EXPECT_EQ(run.status, 1);
    // Errors go only to stderr, with usage text appended; stdout stays empty.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Usage:\n"), std::string::npos);
  }
}

TEST_F(CommandTreeTest, PersistentVerboseIsAcceptedBeforeAndAfter) {
  // -v is persistent: it is accepted before or after the subcommand path and leaves help output
  // byte-for-byte unchanged.
  auto before = RunTovik({"-v", "help", "status"});
  auto after = RunTovik({"help", "status", "-v"});
  auto plain = RunTovik({"help", "status"});
  EXPECT_EQ(before.status, 0);
  EXPECT_EQ(before.out, plain.out);
  EXPECT_EQ(after.out, plain.out);
  EXPECT_NE(plain.out.find("Global Flags:\n  -v, --verbose   显示详细输出\n"), std::string::npos) << plain.out;
}

TEST_F(CommandTreeTest, UpdateVersionFlagIsNotTheRootVersion) {
  // With a value, --version binds to update's own flag, so --help shows update's help and the root
  // version string never appears.
  auto run = RunTovik({"update", "--version", "v9.9.9", "--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("tovik v0.1.0"), std::string::npos);
  EXPECT_NE(run.out.find("--source string    下载源: nimbara 或 github (default \"nimbara\")"), std::string::npos)
      << run.out;
}

// A group command with no subcommand prints its help and exits 0 rather than failing.
TEST_F(CommandTreeTest, NotifyWithoutSubcommandPrintsItsHelp) {
  auto run = RunTovik({"notify"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("管理 tovik 的通知功能。\n\n通知功能支持：\n", 0), 0u) << run.out;
  for (const std::string cmd : {"alerts", "hook", "off", "on", "repair", "status", "test"}) {
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\n  " + cmd + " +\\S"))) << cmd;
  }
}

TEST_F(CommandTreeTest, SubcommandHelpShowsUseLineAndFlags) {
  auto alerts = RunTovik({"notify", "alerts", "--help"});
  EXPECT_EQ(alerts.status, 0);
  // The use line shows that alerts takes a variadic list of positional events.
  EXPECT_NE(alerts.out.find("  tovik notify alerts [event...] [flags]\n"), std::string::npos) << alerts.out;
  EXPECT_NE(alerts.out.find("--list"), std::string::npos);

  auto test = RunTovik({"notify", "test", "-h"});
  // The short -h form works too, and help shows the default of test's title flag.
  EXPECT_NE(test.out.find("(default \"Marlu 测试通知\")"), std::string::npos) << test.out;

  auto setup = RunTovik({"setup", "--help"});
  EXPECT_NE(setup.out.find("  -f, --force   强制重新执行所有步骤（忽略已有配置）\n"), std::string::npos) << setup.out;
}

TEST_F(CommandTreeTest, CompletionScripts) {
  // Each supported shell's script must name notify and must not mention daemon anywhere, not even
  // in descriptions. The unsupported tcsh exits with status 1.
  for (const std::string shell : {"bash", "zsh", "fish"}) {
    SCOPED_TRACE(shell);
    auto run = RunTovik({"completion", shell});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("notify"), std::string::npos);
    EXPECT_EQ(run.out.find("daemon"), std::string::npos);
  }
  EXPECT_EQ(RunTovik({"completion", "tcsh"}).status, 1);
}

TEST_F(CommandTreeTest, BashCompletionCompletesNestedCommands) {
  if (!platform::CommandExists("bash")) GTEST_SKIP() << "bash not installed";
  // The script is written into the temporary home so bash can source it from a file.
  const std::string script = testing::WriteFile(HomePath("tovik.bash"), RunTovik({"completion", "bash"}).out);
  platform::CommandOutcome out = platform::Run(platform::CommandSpec{
      .name = "bash",
      .args = {"-c", "source '" + script +
                         "'; COMP_WORDS=(tovik notify hook in); COMP_CWORD=3; _tovik; echo \"${COMPREPLY[@]}\""}});
  ASSERT_TRUE(out.ok()) << out.result.stderr_text;
  // Under notify hook, install must be the only completion for the prefix "in", which shows that
  // completion follows nested commands.
  EXPECT_EQ(out.result.stdout_text, "install");
}

}  // namespace
}  // namespace tovik
