/*
 * End-to-end tests of the notify paths. Each test runs the built binary with a fake notify-send on
 * PATH and compares the argv it recorded, read back through Calls, against NotifySend's expected
 * form. The tests cover an event passed as the single argument, hook events read from stdin,
 * switching hooks on and off, alert selection, the test command and malformed tool settings. A
 * final test checks real delivery through a private D-Bus session with a notification server.
 * Every run goes through Tovik, so all runs share the kNotWSL environment and compare exact text
 * on stdout and stderr.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/exec.h"
#include "support/run_binary.h"
#include "support/temp_home.h"

namespace tovik {
namespace {

using testing::BinaryRun;
using Argv = std::vector<std::string>;

// Environment used for every run here, including the real-desktop one. The two WSL variables are
// paired with nullopt and NO_COLOR is set to 1, so output has no colour codes and the exact string
// comparisons hold.
const std::vector<std::pair<std::string, std::optional<std::string>>> kNotWSL = {
    {"WSL_DISTRO_NAME", std::nullopt}, {"WSL_INTEROP", std::nullopt}, {"NO_COLOR", "1"}};

class NotifyE2ETest : public testing::TempHomeTest {
 protected:
  // input becomes the binary's stdin; the empty default gives it no input.
  BinaryRun Tovik(const Argv& args, const std::string& input = "") { return testing::RunTovik(args, kNotWSL, input); }
  static Argv NotifySend(const std::string& title, const std::string& message) {
    // The binary must call notify-send with fixed urgency, app name and a 5000 ms expiry. Title
    // and message come last, as separate arguments.
    return {"--urgency=normal", "--app-name=Marlu", "--expire-time=5000", title, message};
  }
};

TEST_F(NotifyE2ETest, CodexCallsWithTheEventAsItsOnlyArgument) {
  FakeProgram("notify-send");
  // The lone JSON argument is the event. The stdin JSON carries a different cwd, and the expected
  // "[api]" prefix proves stdin was not used.
  auto run = Tovik({R"({"type":"agent-turn-complete","cwd":"/w/api","last-assistant-message":"done"})"},
                   R"({"cwd":"/not/read"})");
  EXPECT_EQ(run.status, 0) << run.err;
  // Even this call form prints "{}" on stdout and nothing on stderr.
  EXPECT_EQ(run.out, "{}\n");
  EXPECT_EQ(run.err, "");
  // Only the last component of cwd "/w/api" appears, as "[api]", before the last assistant
  // message.
  EXPECT_EQ(Calls("notify-send"), (std::vector<Argv>{NotifySend("Codex: 任务完成", "[api] done")}));

  auto inputs = Tovik({R"({"type":"agent-turn-complete","input-messages":["fix the tests","and lint"]})"});
  EXPECT_EQ(inputs.status, 0) << inputs.err;
  // With no last message, the first entry of input-messages fills the body and later entries are
  // dropped.
  EXPECT_EQ(Calls("notify-send").back(), NotifySend("Codex: 任务完成", "输入: fix the tests"));
}

TEST_F(NotifyE2ETest, CodexCallFailsWhenTheNotificationFails) {
  // The fake exits 1 with a message on stderr. The error chain quotes both the exit status and
  // that stderr, and the command itself exits 1.
  FakeProgram("notify-send", "", 1, "Cannot autolaunch D-Bus without X11 $DISPLAY");
  auto run = Tovik({R"({"type":"agent-turn-complete"})"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("通知发送失败: local notification failed: notify-send failed: exit status 1, stderr: "
                          "Cannot autolaunch D-Bus without X11 $DISPLAY\n",
                          0),
            0u)
      << run.err;
}

TEST_F(NotifyE2ETest, LoneArgumentsThatAreNoJsonObjectStayCommands) {
  FakeProgram("notify-send");
  // Not one JSON object each: an array, a truncated object, and an object followed by text. These
  // are treated as command names, so each run fails and no notification is sent.
  for (const std::string arg : {"[1,2]", "{\"type\":", "{} extra"}) {
    SCOPED_TRACE(arg);
    auto run = Tovik({arg});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out, "{}\n");
  }
  EXPECT_TRUE(Calls("notify-send").empty());
}

TEST_F(NotifyE2ETest, HookReadsEventFromStandardInput) {
  FakeProgram("notify-send");
  struct Case {
    Argv args;
    std::string input;
    Argv want;
    std::string err_start;
  };
  // Cases cover both --flag=value and --flag value forms. In the second case the title follows the
  // input's hook_event_name, not --event. In the third, non-JSON input only adds a warning on
  // stderr, still sends a generic notification and exits 0. In the fourth, an unknown tool with
  // empty input gets a title and body built from the raw flag values.
  const std::vector<Case> cases = {
      {{"notify", "hook", "--tool=claude", "--event=stop"},
       R"({"cwd":"/home/kim/api","last_assistant_message":"done","hook_event_name":"Stop"})",
       NotifySend("Claude: 任务停止", "[api] 最后回复: done"),
       ""},
      {{"notify", "hook", "--tool", "gemini", "--event", "notification"},
       R"({"hook_event_name":"SessionEnd","reason":"exit"})",
       NotifySend("Gemini: 会话结束", "原因: exit"),
       ""},
      {{"notify", "hook", "--tool=claude", "--event=stop"},
       "hello",
       NotifySend("Claude: 任务停止", "Claude 任务已停止"),
       "警告: 无法解析钩子输入数据: "},
      {{"notify", "hook", "--tool=cursor", "--event=stop"}, "", NotifySend("cursor: stop", "cursor 事件"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + c.input);
    auto run = Tovik(c.args, c.input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{}\n");
    // An empty err_start matches any stderr as a prefix, so the exact-empty check below is what
    // pins the clean cases.
    EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << run.err;
    if (c.err_start.empty()) {
      EXPECT_EQ(run.err, "");
    }
    // Calls accumulate across cases, so only the newest recorded call is compared.
    EXPECT_EQ(Calls("notify-send").back(), c.want);
  }
}

TEST_F(NotifyE2ETest, HookWithoutEventPrintsHelp) {
  FakeProgram("notify-send");
  // Without --event the hook subcommand shows its help, exits 0 and never calls notify-send, even
  // with input on stdin.
  auto run = Tovik({"notify", "hook", "--tool=claude"}, "{}");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("管理 AI 工具的通知钩子集成。\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("tovik notify hook [flags]"), std::string::npos) << run.out;
  EXPECT_TRUE(Calls("notify-send").empty());
}

TEST_F(NotifyE2ETest, HookFailsWhenNotifySendIsMissing) {
  // IsolatePath leaves notify-send unreachable. The error names the failed exec and an empty
  // stderr, and the command exits 1.
  IsolatePath();
  auto run = Tovik({"notify", "hook", "--tool=claude", "--event=stop"}, "{}");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("通知发送失败: local notification failed: notify-send failed: exec: \"notify-send\": "
                          "executable file not found in $PATH, stderr: \n",
                          0),
            0u)
      << run.err;
}

TEST_F(NotifyE2ETest, OnStatusOffAndHooksStillShowWhenSwitchedOff) {
  FakeProgram("notify-send");
  auto on = Tovik({"notify", "on"});
  EXPECT_EQ(on.status, 0) << on.err;
  // notify on installs the hooks and reports the enabled channels.
  EXPECT_EQ(on.out,
            "正在安装通知钩子...\n✓ 通知功能已启用\n\n支持的通知类型:\n  • 云端推送 (cloud_push)\n"
            "  • 本地通知 (local_notification)\n\n使用 'tovik notify status' 查看详细状态\n");

  auto status = Tovik({"notify", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  // Status lists each tool's settings file inside the temporary home, separated from the tool name
  // by a tab, after the switches and the enabled tools and events.
  EXPECT_EQ(status.out,
            "通知功能状态\n============\n"
            "  总开关:      已启用\n  云端推送:    已启用\n  本地通知:    已启用\n  声音提示:    已启用\n"
            "  已启用工具:  [claude codex gemini]\n  已启用事件:  [idle_prompt]\n\n钩子安装状态:\n"
            "  ✓ claude\t" +
                HomePath(".claude/settings.json") +
                "\n"
                "  ✓ codex\t" +
                HomePath(".codex/config.toml") +
                "\n"
                "  ✓ gemini\t" +
                HomePath(".gemini/settings.json") +
                "\n"
                "\n通知器可用性:\n  本地通知器:  可用\n");

  auto list = Tovik({"notify", "hook", "list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out.rfind("AI 工具钩子状态:\n\n  ✓ claude\t已安装\n  ✓ codex\t已安装\n  ✓ gemini\t已安装\n\n", 0), 0u)
      << list.out;

  // The hook line written into Claude's settings really runs this binary.
  const std::string claude = testing::ReadFileOrEmpty(HomePath(".claude/settings.json"));
  // The settings file must contain the hook command line with this tool and the stop event.
  EXPECT_NE(claude.find("notify hook --tool=claude --event=stop"), std::string::npos) << claude;

  auto off = Tovik({"notify", "off"});
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.out, "正在移除通知钩子...\n✓ 通知功能已禁用\n");
  // After off, status reports the master switch as disabled.
  EXPECT_NE(Tovik({"notify", "status"}).out.find("  总开关:      已禁用\n"), std::string::npos);

  auto hook = Tovik({"notify", "hook", "--tool=claude", "--event=stop"}, "{}");
  EXPECT_EQ(hook.status, 0);
  // A hook call still sends its local notification after the feature is switched off.
  EXPECT_EQ(Calls("notify-send").back(), NotifySend("Claude: 任务停止", "Claude 任务已停止"));
}

TEST_F(NotifyE2ETest, Alerts) {
  // Positional events replace the watched set, and the choice is saved in the config file under
  // the home.
  auto set = Tovik({"notify", "alerts", "idle_prompt", "stop"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "已设置监听的事件类型: [idle_prompt stop]\n");
  EXPECT_NE(testing::ReadFileOrEmpty(HomePath(".marlu/config.json")).find("\"stop\""), std::string::npos);

  // --list prints the available events and ignores the extra positional word, so the saved
  // selection is left alone.
  auto list = Tovik({"notify", "alerts", "--list", "bogus"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out.rfind("可用的事件类型:\n", 0), 0u);

  auto show = Tovik({"notify", "alerts"});
  EXPECT_EQ(show.out, "当前监听的事件类型:\n  ✓ idle_prompt\n  ✓ stop\n");
}

TEST_F(NotifyE2ETest, TestCommandReportsEachChannelAndSucceeds) {
  // --cloud tests only cloud push. Not being signed in is reported as a failed line, yet the
  // command exits 0.
  auto cloud_only = Tovik({"notify", "test", "--cloud"});
  EXPECT_EQ(cloud_only.status, 0);
  EXPECT_EQ(cloud_only.out, "正在测试云端推送...\n  ✗ 未登录，无法测试云端推送\n\n测试完成\n");

  IsolatePath();
  // With no channel flag, local is tested first and then cloud. Both failures go to stdout and the
  // exit status is still 0.
  auto both = Tovik({"notify", "test", "--title", "标题", "--message", "正文"});
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.out,
            "正在测试本地通知...\n  ✗ 本地通知失败: local notification failed: notify-send failed: exec: "
            "\"notify-send\": executable file not found in $PATH, stderr: \n"
            "正在测试云端推送...\n  ✗ 未登录，无法测试云端推送\n\n测试完成\n");
}

TEST_F(NotifyE2ETest, BrokenClaudeSettings) {
  // A truncated settings file makes hook installation fail for that tool.
  testing::WriteFile(HomePath(".claude/settings.json"), "{ \"hooks\": ");
  auto on = Tovik({"notify", "on"});
  EXPECT_EQ(on.status, 0);
  // notify on only warns and still enables the feature with status 0.
  EXPECT_NE(on.out.find("警告: 安装钩子失败: some hooks failed to install: ["), std::string::npos) << on.out;
  EXPECT_NE(on.out.find("✓ 通知功能已启用\n"), std::string::npos);

  auto install = Tovik({"notify", "hook", "install", "claude"});
  // An explicit install and a repair treat the same failure as fatal: status 1, with the error on
  // stderr after the progress line.
  EXPECT_EQ(install.status, 1);
  EXPECT_EQ(install.out, "正在安装钩子到 claude...\n");
  EXPECT_NE(install.err.find("安装钩子失败: some hooks failed to install: ["), std::string::npos) << install.err;

  auto repair = Tovik({"notify", "repair"});
  EXPECT_EQ(repair.status, 1);
  EXPECT_EQ(repair.out, "正在修复通知钩子...\n");
  EXPECT_NE(repair.err.find("修复钩子失败: "), std::string::npos);
}

// A private desktop: a session bus, a virtual X server and the dunst
// notification server; dbus-monitor records the Notify call notify-send makes.
constexpr const char* kDesktopScript = R"(
set -u
out=$1; shift
Xvfb -displayfd 3 -nolisten tcp 3>"$out/display" >/dev/null 2>&1 &
x=$!
i=0; until [ -s "$out/display" ] || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done
DISPLAY=:$(cat "$out/display"); export DISPLAY
dunst >/dev/null 2>&1 &
d=$!
i=0
until dbus-send --session --print-reply --dest=org.freedesktop.Notifications /org/freedesktop/Notifications \
  org.freedesktop.Notifications.GetServerInformation >/dev/null 2>&1 || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done
dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" >"$out/monitor" 2>&1 &
m=$!
i=0; until [ -s "$out/monitor" ] || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done
"$@" >"$out/stdout" 2>"$out/stderr"
echo $? >"$out/status"
i=0; until grep -q 'int32 5000' "$out/monitor" || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done
kill $m $d $x
)";

// kDesktopScript starts Xvfb, which writes its display number through fd 3, then starts dunst and
// waits for it to answer on the bus. It then starts dbus-monitor filtered to Notify calls and runs
// the binary, saving stdout, stderr and the exit status into the out directory. Each wait polls up
// to 200 times at 0.05 s, about 10 s. The last wait ends once the monitor shows the 5000 ms
// timeout, then the three servers are killed.
TEST_F(NotifyE2ETest, RealNotifySendDeliversTitleAndBodyUnchanged) {
  for (const char* program : {"notify-send", "dbus-run-session", "dbus-send", "dbus-monitor", "Xvfb", "dunst"}) {
    // The test is skipped unless every program the script needs is on PATH.
    if (!platform::CommandExists(program)) GTEST_SKIP() << program << " is not installed";
  }
  struct Case {
    Argv args;
    std::string input;
    std::string title;
    std::string body;
  };
  // The bodies carry quotes, $HOME and option-like text. They must reach the notification
  // unchanged: not expanded by a shell and not read as notify-send options.
  const std::vector<Case> cases = {
      {{R"({"type":"agent-turn-complete","cwd":"/w/api","last-assistant-message":"done \"$HOME\""})"},
       "",
       "Codex: 任务完成",
       R"([api] done "$HOME")"},
      {{"notify", "hook", "--tool=claude", "--event=notification"},
       R"({"message":"--icon=/x -u critical"})",
       "Claude: ",
       "--icon=/x -u critical"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    testing::TempDir out;
    const std::string script = testing::WriteFile(out.Join("desktop.sh"), kDesktopScript);
    // dbus-run-session starts a private session bus and runs "sh desktop.sh <out> <binary>
    // <args...>"; "--" ends its own options. The script's "$@" is the binary with its arguments,
    // and the binary inherits stdin.
    Argv args = {"--", "sh", script, out.path(), testing::kTovikBinary};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The 60-second timeout bounds the whole desktop start-up, run and teardown.
    platform::CommandOutcome run = platform::Run(platform::CommandSpec{.name = "dbus-run-session",
                                                                       .args = args,
                                                                       .input = c.input,
                                                                       .timeout = std::chrono::seconds(60),
                                                                       .env = kNotWSL});
    // The status file holds the exit code the script wrote for the binary. If it is not 0, the
    // binary's stderr is shown.
    ASSERT_EQ(testing::ReadFileOrEmpty(out.Join("status")), "0\n") << testing::ReadFileOrEmpty(out.Join("stderr"));
    EXPECT_EQ(testing::ReadFileOrEmpty(out.Join("stdout")), "{}\n");
    const std::string monitor = testing::ReadFileOrEmpty(out.Join("monitor"));
    // The Notify call as dbus-monitor prints it: app name, replaces-id 0, empty icon, then the
    // exact title and body. int32 5000 is the expiry passed through from --expire-time.
    const std::string call =
        "string \"Marlu\"\n   uint32 0\n   string \"\"\n   string \"" + c.title + "\"\n   string \"" + c.body + "\"\n";
    EXPECT_NE(monitor.find(call), std::string::npos) << monitor;
    EXPECT_NE(monitor.find("int32 5000"), std::string::npos) << monitor;
  }
}

}  // namespace
}  // namespace tovik
