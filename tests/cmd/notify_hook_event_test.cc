/*
 * Tests the hook-notification command. The first part checks the helpers on their own: hookText
 * turns a tool key, an event name and a decoded JSON payload into a title and a message;
 * truncateString shortens text by code points; extractProjectName reduces a working directory to
 * its last piece; decodeHookInput reads the hook's standard input. The fixture then drives
 * runHookEvent with a fake notify-send on PATH. It checks that success prints an empty JSON
 * object, that a missing tool or event prints help without reading input, that unreadable input
 * warns but still notifies, and that a failing notifier makes the run fail and prints the cause.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/notify/hook_event.h"
#include "support/temp_home.h"

namespace tovik::cmd::notify {
namespace {

using Argv = std::vector<std::string>;

// Each repetition is one three-byte UTF-8 character, so the result is 3*count bytes but count code
// points; this is what lets the tables show that limits count code points rather than bytes.
std::string Chinese(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += "字";
  return text;
}

TEST(HookTextTest, TitleAndMessageTable) {
  // 250 code points is over the 200 limit; truncation keeps 197 and appends three dots, so
  // shortened is exactly 200 code points.
  const std::string long_reply = Chinese(250);
  const std::string shortened = Chinese(197) + "...";
  // Each row feeds hookText a tool key, an event name and a raw payload. Across the rows, tool and
  // event names match case-sensitively, so a capitalised one falls through to the generic "<tool>:
  // <event>" title and "<tool> 事件" message. A field of the wrong JSON type is ignored as if
  // absent. A string cwd adds a "[basename] " prefix, with "/" giving "[project]" and a trailing
  // slash dropped.
  struct Case {
    std::string tool;
    std::string event;
    std::string input;
    std::string title;
    std::string message;
  };
  // Length rules differ by field. The codex last-assistant-message, the first string among
  // input-messages (non-strings skipped) and the claude last_assistant_message are cut to 200 code
  // points, while the claude completion_reason and notification message pass through at 250. For
  // gemini, a hook_event_name of SessionEnd forces the session-end title whatever the event
  // argument, and a missing reason leaves "原因: " with nothing after it. An empty-string tool_name
  // still yields "[] ", but a non-string one, or details that is not an object, is dropped.
  const std::vector<Case> cases = {
      // Codex
      {"codex", "complete", R"({"last-assistant-message":"all green","input-messages":["x"]})", "Codex: 任务完成",
       "all green"},
      {"codex", "notification", R"({"last-assistant-message":")" + long_reply + R"("})", "Codex: 任务完成", shortened},
      {"codex", "complete", R"({"input-messages":["fix the tests","and lint"]})", "Codex: 任务完成",
       "输入: fix the tests"},
      {"codex", "complete", R"({"input-messages":[1,{"a":2},"second is text"]})", "Codex: 任务完成",
       "输入: second is text"},
      {"codex", "complete", R"({"input-messages":[")" + long_reply + R"("]})", "Codex: 任务完成", "输入: " + shortened},
      {"codex", "complete", R"({"last-assistant-message":"","input-messages":[]})", "Codex: 任务完成",
       "Codex 任务已完成"},
      {"codex", "complete", R"({"last-assistant-message":42,"input-messages":"not an array"})", "Codex: 任务完成",
       "Codex 任务已完成"},
      {"codex", "stop", "{}", "Codex: stop", "Codex 事件"},
      {"codex", "complete", R"({"type":"agent-turn-complete","cwd":"/w/api","last-assistant-message":"done"})",
       "Codex: 任务完成", "[api] done"},
      // Claude
      {"claude", "stop", R"({"cwd":"/home/kim/api","last_assistant_message":"done"})", "Claude: 任务停止",
       "[api] 最后回复: done"},
      {"claude", "stop", R"({"last_assistant_message":")" + long_reply + R"("})", "Claude: 任务停止",
       "最后回复: " + shortened},
      {"claude", "stop", R"({"completion_reason":")" + long_reply + R"("})", "Claude: 任务停止",
       "完成原因: " + long_reply},
      {"claude", "stop", "{}", "Claude: 任务停止", "Claude 任务已停止"},
      {"claude", "notification",
       R"({"notification_type":"idle_prompt","message":"waiting","details":{"tool_name":"Bash"}})",
       "Claude: idle_prompt", "[Bash] waiting"},
      {"claude", "notification",
       R"({"cwd":"/srv/app","notification_type":"idle_prompt","message":"waiting","details":{"tool_name":"Bash"}})",
       "Claude: idle_prompt", "[app] [Bash] waiting"},
      {"claude", "notification", R"({"message":"m","details":{"tool_name":""}})", "Claude: ", "[] m"},
      {"claude", "notification", R"({"message":"m","details":{"tool_name":7}})", "Claude: ", "m"},
      {"claude", "notification", R"({"message":"m","details":"Bash"})", "Claude: ", "m"},
      {"claude", "notification", R"({"message":")" + long_reply + R"("})", "Claude: ", long_reply},
      {"claude", "Stop", R"({"last_assistant_message":"x"})", "Claude: Stop", "Claude 事件"},
      {"claude", "session_start", "{}", "Claude: session_start", "Claude 事件"},
      // Gemini
      {"gemini", "stop", R"({"reason":"exit"})", "Gemini: 会话结束", "原因: exit"},
      {"gemini", "notification", R"({"hook_event_name":"SessionEnd"})", "Gemini: 会话结束", "原因: "},
      {"gemini", "other", R"({"hook_event_name":"SessionEnd","reason":"clear"})", "Gemini: 会话结束", "原因: clear"},
      {"gemini", "notification",
       R"({"notification_type":"ToolPermission","message":"allow?","details":{"tool_name":"shell"}})",
       "Gemini: ToolPermission", "[shell] allow?"},
      {"gemini", "before_tool", "{}", "Gemini: before_tool", "Gemini 事件"},
      // Any other tool, and names compared exactly
      {"cursor", "stop", "{}", "cursor: stop", "cursor 事件"},
      {"Claude", "stop", "{}", "Claude: stop", "Claude 事件"},
      // Project prefix
      {"cursor", "stop", R"({"cwd":"/"})", "cursor: stop", "[project] cursor 事件"},
      {"cursor", "stop", R"({"cwd":"relative/dir/"})", "cursor: stop", "[dir] cursor 事件"},
      {"cursor", "stop", R"({"cwd":5})", "cursor: stop", "cursor 事件"},
  };
  for (const Case& c : cases) {
    // The input is cut to 80 bytes so rows built from long_reply do not flood the failure trace.
    SCOPED_TRACE(c.tool + " " + c.event + " " + c.input.substr(0, 80));
    // Json::parse is given only well-formed JSON here; these rows probe field types and values,
    // not syntax, which DecodeInput covers.
    const HookText got = hookText(c.tool, c.event, Json::parse(c.input));
    EXPECT_EQ(got.title, c.title);
    EXPECT_EQ(got.message, c.message);
  }
}

TEST(HookTextTest, TruncateCountsCodePoints) {
  struct Case {
    std::string text;
    size_t limit;
    std::string want;
  };
  // Text over the limit keeps limit-3 code points plus "...", so the result is exactly limit long:
  // 201 'a's at limit 200 give 197 plus dots. Six four-byte emoji at limit 5 keep two. In the last
  // row each of the bytes 0xff and 0xfe counts as one unit, so "ab", the two bytes and "cdef" make
  // eight units over limit 6, and three survive.
  const std::vector<Case> cases = {
      {"", 200, ""},
      {std::string(200, 'a'), 200, std::string(200, 'a')},
      {std::string(201, 'a'), 200, std::string(197, 'a') + "..."},
      {Chinese(200), 200, Chinese(200)},
      {Chinese(201), 200, Chinese(197) + "..."},
      {"😀😀😀😀😀😀", 5, "😀😀..."},
      {"ab\xff\xfe"
       "cdef",
       6, "ab\xff..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(truncateString(c.text, c.limit), c.want);
  }
}

// The name is the last non-empty piece between '/' characters; a path of only slashes falls back
// to "project". Backslashes are not separators, so a Windows-style path comes back whole.
// splitPath drops the empty pieces that repeated and trailing slashes leave.
TEST(HookTextTest, ProjectNameAndPathPieces) {
  EXPECT_EQ(extractProjectName("/home/kim/work/api"), "api");
  EXPECT_EQ(extractProjectName("/home/kim/work/api/"), "api");
  EXPECT_EQ(extractProjectName("relative/dir"), "dir");
  EXPECT_EQ(extractProjectName("///"), "project");
  EXPECT_EQ(extractProjectName("C:\\Users\\kim"), "C:\\Users\\kim");
  EXPECT_EQ(splitPath("//a//b/"), (std::vector<std::string>{"a", "b"}));
}

TEST(HookTextTest, DecodeInput) {
  struct Case {
    std::string name;
    std::string data;
    Json want;
    std::string warning_start;  // "" for no warning
  };
  // Empty, whitespace-only and JSON null input decode to an empty object with no warning. Only the
  // first JSON value is read, so trailing garbage or a second object is ignored silently. Text
  // that does not parse gives an empty object plus a warning, and a valid value that is not an
  // object gives the empty object and a warning naming its JSON kind.
  const std::vector<Case> cases = {
      {"empty", "", Json::object(), ""},
      {"blank", " \n\t", Json::object(), ""},
      {"null", "null", Json::object(), ""},
      {"object then garbage", R"({"cwd":"/a"} trailing {)", Json{{"cwd", "/a"}}, ""},
      {"two objects", "{\"a\":1}\n{\"b\":2}", Json{{"a", 1}}, ""},
      {"not json", "hello", Json::object(), "警告: 无法解析钩子输入数据: parse error"},
      {"truncated", R"({"cwd":)", Json::object(), "警告: 无法解析钩子输入数据: "},
      {"array", "[1,2]", Json::object(), "警告: 无法解析钩子输入数据: json: cannot unmarshal array into an object\n"},
      {"text", R"("x")", Json::object(), "警告: 无法解析钩子输入数据: json: cannot unmarshal string into an object\n"},
      {"number", "12", Json::object(), "警告: 无法解析钩子输入数据: json: cannot unmarshal number into an object\n"},
      {"boolean", "true", Json::object(),
       "警告: 无法解析钩子输入数据: json: cannot unmarshal boolean into an object\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream err;
    EXPECT_EQ(decodeHookInput(c.data, err), c.want);
    if (c.warning_start.empty()) {
      EXPECT_EQ(err.str(), "");
    } else {
      // rfind with position 0 returning 0 is a starts-with test; only the prefix is pinned because
      // the parser's detail text after it varies.
      EXPECT_EQ(err.str().rfind(c.warning_start, 0), 0u) << err.str();
      EXPECT_TRUE(err.str().ends_with("\n"));
    }
  }
}

class HookEventTest : public testing::TempHomeTest {
 protected:
  // Clearing both WSL variables and giving the probe its own kernel-version file keeps platform
  // detection from reading the host, so every test sees plain Linux and uses notify-send.
  HookEventTest() {
    SetEnv("WSL_DISTRO_NAME", std::nullopt);
    SetEnv("WSL_INTEROP", std::nullopt);
    probe_.proc_version = testing::WriteFile(HomePath("proc_version"), "Linux version 6.1.0\n");
  }

  // in_ is reloaded on each call, but out_ and err_ keep accumulating across calls within one
  // test. The help text is a fixed marker so tests can tell help output apart.
  Result<void> Run(const HookEventOptions& options, const std::string& input) {
    in_.str(input);
    Streams streams{in_, out_, err_, false};
    return runHookEvent(options, streams, "HELP TEXT\n", probe_);
  }

  tovik::notify::PlatformProbe probe_;
  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(HookEventTest, ShowsNotificationAndAnswersEmptyObject) {
  FakeProgram("notify-send");
  auto r = Run({"claude", "stop"}, R"({"cwd":"/home/kim/api","last_assistant_message":"done"})");
  ASSERT_TRUE(r) << r.error().message();
  // On success stdout carries only "{}\n" for the calling tool, and stderr stays empty.
  EXPECT_EQ(out_.str(), "{}\n");
  EXPECT_EQ(err_.str(), "");
  // notify-send receives fixed urgency, app-name and expiry flags, then the title, then the
  // message as its last argument.
  EXPECT_EQ(Calls("notify-send"), (std::vector<Argv>{{"--urgency=normal", "--app-name=Marlu", "--expire-time=5000",
                                                      "Claude: 任务停止", "[api] 最后回复: done"}}));
}

TEST_F(HookEventTest, MissingToolOrEventPrintsHelpAndReadsNothing) {
  FakeProgram("notify-send");
  for (const HookEventOptions& options : {HookEventOptions{"claude", ""}, HookEventOptions{"", "stop"}}) {
    SCOPED_TRACE(options.tool + "/" + options.event);
    // out_ accumulates across Run calls, so it is cleared to check each option set on its own.
    out_.str("");
    ASSERT_TRUE(Run(options, "{\"cwd\":\"/x\"}"));
    EXPECT_EQ(out_.str(), "HELP TEXT\n");
    // A read position still at 0 proves the payload was never consumed when tool or event is
    // empty.
    EXPECT_EQ(in_.tellg(), 0);
  }
  EXPECT_TRUE(Calls("notify-send").empty());
}

TEST_F(HookEventTest, UnreadableInputWarnsAndStillNotifies) {
  FakeProgram("notify-send");
  ASSERT_TRUE(Run({"claude", "stop"}, "hello"));
  EXPECT_EQ(err_.str().rfind("警告: 无法解析钩子输入数据: ", 0), 0u) << err_.str();
  EXPECT_EQ(out_.str(), "{}\n");
  ASSERT_EQ(Calls("notify-send").size(), 1u);
  // The unparsable payload decodes to an empty object, so the claude stop message falls back to
  // its fixed text.
  EXPECT_EQ(Calls("notify-send")[0].back(), "Claude 任务已停止");
}

TEST_F(HookEventTest, FailedNotificationReportsAndFails) {
  // The fake exits with status 1 and writes "no bus" to stderr, which is embedded in the error
  // cause.
  FakeProgram("notify-send", "", 1, "no bus");
  auto r = Run({"codex", "complete"}, "{}");
  ASSERT_FALSE(r);
  const std::string cause = "local notification failed: notify-send failed: exit status 1, stderr: no bus\n";
  EXPECT_EQ(r.error().message(), cause);
  // The cause already ends in a newline, and the stderr report adds a prefix and one more newline;
  // stdout stays empty, so no "{}" answer is given on failure.
  EXPECT_EQ(err_.str(), "通知发送失败: " + cause + "\n");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(HookEventTest, GivenInputLeavesStandardInputAlone) {
  FakeProgram("notify-send");
  in_.str("{\"cwd\":\"/from/stdin\"}");
  Streams streams{in_, out_, err_, false};
  // handleHookInput takes the payload as a string: stdin holds a different cwd and is left unread,
  // and the "[api]" prefix in the notification comes from the given payload.
  ASSERT_TRUE(
      handleHookInput({"codex", "complete"}, R"({"cwd":"/w/api","last-assistant-message":"done"})", streams, probe_));
  EXPECT_EQ(in_.tellg(), 0);
  EXPECT_EQ(out_.str(), "{}\n");
  ASSERT_EQ(Calls("notify-send").size(), 1u);
  EXPECT_EQ(Calls("notify-send")[0],
            (Argv{"--urgency=normal", "--app-name=Marlu", "--expire-time=5000", "Codex: 任务完成", "[api] done"}));
}

}  // namespace
}  // namespace tovik::cmd::notify
