/*
 * Tests HookManager's install, removal and detection of hook entries in the JSON settings file at
 * ClaudePath(). Install merges a Stop entry and a Notification entry with matcher "*" into the
 * "hooks" object, keeps every foreign key and entry, and saves the previous file as ClaudePath() +
 * ".marlu.bak". Removal strips only entries whose command belongs to this executable and drops the
 * containers it empties. Malformed files are rejected and left byte for byte as they were. The
 * fixture manager_, home() and out_ come from HookTest.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "hook_test_support.h"

namespace tovik::notify::testing {
namespace {

using tovik::testing::FileMode;
using tovik::testing::PathExists;
using tovik::testing::ReadFileOrEmpty;
using tovik::testing::WriteFile;

// The command lines manager_ is expected to write, built from its executable path plus the tool
// and event flags.
const std::string kStop = "/usr/local/bin/tovik notify hook --tool=claude --event=stop";
const std::string kNotification = "/usr/local/bin/tovik notify hook --tool=claude --event=notification";

class ClaudeHookTest : public HookTest {};

TEST_F(ClaudeHookTest, InstallWithoutDirectoryWritesExactDocument) {
  ASSERT_TRUE(manager_.installClaudeHook(home()));

  // Written with two-space indentation and a trailing newline; Stop entries carry no matcher,
  // Notification entries carry "*".
  EXPECT_EQ(ReadFileOrEmpty(ClaudePath()),
            "{\n"
            "  \"hooks\": {\n"
            "    \"Stop\": [\n"
            "      {\n"
            "        \"hooks\": [\n"
            "          {\n"
            "            \"type\": \"command\",\n"
            "            \"command\": \"" +
                kStop +
                "\"\n"
                "          }\n"
                "        ]\n"
                "      }\n"
                "    ],\n"
                "    \"Notification\": [\n"
                "      {\n"
                "        \"matcher\": \"*\",\n"
                "        \"hooks\": [\n"
                "          {\n"
                "            \"type\": \"command\",\n"
                "            \"command\": \"" +
                kNotification +
                "\"\n"
                "          }\n"
                "        ]\n"
                "      }\n"
                "    ]\n"
                "  }\n"
                "}\n");
  // Both the directory and the file are created, with modes 0755 and 0644.
  EXPECT_EQ(FileMode(HomePath(".claude")), 0755);
  EXPECT_EQ(FileMode(ClaudePath()), 0644);
  // No backup is made when there was no file to back up.
  EXPECT_FALSE(PathExists(ClaudePath() + ".marlu.bak"));
  EXPECT_TRUE(manager_.isClaudeHookInstalled(home()));
}

TEST_F(ClaudeHookTest, ForeignSettingsSurviveInstallAndRemoval) {
  // Same flags as ours but another executable, so install must keep it and append ours after it.
  const OrderedJson foreign_stop = Entry("/opt/x/other notify hook --tool=claude --event=stop");
  OrderedJson original = {
      {"model", "opus"},
      {"permissions", {{"allow", {"Bash(ls)"}}}},
      {"hooks", {{"PreToolUse", {Entry("lint", "Bash")}}, {"Stop", {foreign_stop}}}},
  };
  WriteFile(ClaudePath(), DumpIndented(original));

  ASSERT_TRUE(manager_.installClaudeHook(home()));
  OrderedJson installed = ReadJson(ClaudePath());
  EXPECT_EQ(installed["model"], "opus");
  EXPECT_EQ(installed["permissions"], original["permissions"]);
  EXPECT_EQ(installed["hooks"]["PreToolUse"], original["hooks"]["PreToolUse"]);
  EXPECT_EQ(installed["hooks"]["Stop"], OrderedJson::array({foreign_stop, Entry(kStop)}));
  EXPECT_EQ(installed["hooks"]["Notification"], OrderedJson::array({Entry(kNotification, "*")}));
  // The backup holds the document as it was before this install.
  EXPECT_EQ(ReadJson(ClaudePath() + ".marlu.bak"), original);

  ASSERT_TRUE(manager_.uninstallClaudeHook(home()));
  // Removal gives back the document written before install: our Stop entry goes and the emptied
  // Notification array is dropped.
  EXPECT_EQ(ReadJson(ClaudePath()), original);
}

TEST_F(ClaudeHookTest, RepeatedInstallsKeepOneEntryOfOursPerEvent) {
  // An install from another path must have its entry replaced, not kept beside ours.
  HookManager old_manager("/old/place/tovik", &out_);
  ASSERT_TRUE(old_manager.installClaudeHook(home()));
  ASSERT_TRUE(manager_.installClaudeHook(home()));
  const std::string first = ReadFileOrEmpty(ClaudePath());
  ASSERT_TRUE(manager_.installClaudeHook(home()));

  OrderedJson hooks = ReadJson(ClaudePath())["hooks"];
  EXPECT_EQ(hooks["Stop"], OrderedJson::array({Entry(kStop)}));
  EXPECT_EQ(hooks["Notification"], OrderedJson::array({Entry(kNotification, "*")}));
  // Each install rewrites the backup, so it holds the file as the previous install left it.
  EXPECT_EQ(ReadFileOrEmpty(ClaudePath() + ".marlu.bak"), first);
  EXPECT_EQ(ReadFileOrEmpty(ClaudePath()).find("/old/place"), std::string::npos);
}

TEST_F(ClaudeHookTest, Removal) {
  const OrderedJson ours_stop = Entry(kStop);
  const OrderedJson ours_note = Entry(kNotification, "*");
  const OrderedJson other = Entry("/opt/x/other notify hook --tool=claude --event=stop");
  // One entry holding both a foreign hook and ours; removal must keep the entry with only the
  // foreign hook.
  OrderedJson mixed = Entry("say done");
  mixed["hooks"].push_back({{"type", "command"}, {"command", kStop}});
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  };
  // DumpIndented adds no trailing newline, so expected files append one. Arrays emptied by removal
  // are dropped, and so is "hooks" once empty; a file without hooks is still rewritten indented; a
  // non-array event and a non-object hooks value stay as they are, though an empty Notification
  // array beside them is dropped.
  const std::vector<Case> cases = {
      {"foreign entry stays alone",
       DumpIndented(OrderedJson{{"hooks", {{"Stop", {ours_stop, other}}, {"Notification", {ours_note}}}}}),
       DumpIndented(OrderedJson{{"hooks", {{"Stop", {other}}}}}) + "\n"},
      {"only ours removes hooks",
       DumpIndented(OrderedJson{{"a", 1}, {"hooks", {{"Stop", {ours_stop}}, {"Notification", {ours_note}}}}}),
       "{\n  \"a\": 1\n}\n"},
      {"no hooks member is rewritten", "{\"model\":\"x\",\"n\":[1,2]}",
       "{\n  \"model\": \"x\",\n  \"n\": [\n    1,\n    2\n  ]\n}\n"},
      {"other executable survives", DumpIndented(OrderedJson{{"hooks", {{"Stop", {other}}}}}),
       DumpIndented(OrderedJson{{"hooks", {{"Stop", {other}}}}}) + "\n"},
      {"mixed entry keeps the foreign hook", DumpIndented(OrderedJson{{"hooks", {{"Stop", {mixed}}}}}),
       DumpIndented(OrderedJson{{"hooks", {{"Stop", {Entry("say done")}}}}}) + "\n"},
      {"non-array event left alone", "{\"hooks\":{\"Stop\":\"tovik notify hook\",\"Notification\":[]}}",
       "{\n  \"hooks\": {\n    \"Stop\": \"tovik notify hook\"\n  }\n}\n"},
      {"non-object hooks left alone", "{\"hooks\":[1]}", "{\n  \"hooks\": [\n    1\n  ]\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(ClaudePath(), c.before);
    ASSERT_TRUE(manager_.uninstallClaudeHook(home()));
    EXPECT_EQ(ReadFileOrEmpty(ClaudePath()), c.after);
    // Removal never leaves a backup.
    EXPECT_FALSE(PathExists(ClaudePath() + ".marlu.bak"));
  }
}

TEST_F(ClaudeHookTest, RemovalWithoutFileWritesNothing) {
  ASSERT_TRUE(manager_.uninstallClaudeHook(home()));
  // With no file nothing is written, not even the directory.
  EXPECT_FALSE(PathExists(HomePath(".claude")));
}

TEST_F(ClaudeHookTest, RemovalOfInvalidJsonFailsAndLeavesFile) {
  WriteFile(ClaudePath(), "{\"hooks\": ");
  auto removed = manager_.uninstallClaudeHook(home());
  ASSERT_FALSE(removed);
  // The error starts with this prefix and the broken file stays untouched.
  EXPECT_EQ(removed.error().message().rfind("parse claude config: ", 0), 0u) << removed.error().message();
  EXPECT_EQ(ReadFileOrEmpty(ClaudePath()), "{\"hooks\": ");
}

TEST_F(ClaudeHookTest, InstallRejectsSyntaxErrorWithTwoLineMessage) {
  // A trailing comma and a top-level array are both rejected, so a document that is not an object
  // counts as a format error.
  for (const std::string text : {"{\"model\": \"x\",}", "[1, 2]"}) {
    SCOPED_TRACE(text);
    WriteFile(ClaudePath(), text);
    auto installed = manager_.installClaudeHook(home());
    ASSERT_FALSE(installed);
    const std::string& message = installed.error().message();
    EXPECT_EQ(message.rfind("claude 配置文件 " + ClaudePath() + " 格式错误: ", 0), 0u) << message;
    // The message names the file on its first line and ends with a second line about the JSON
    // syntax.
    EXPECT_TRUE(message.ends_with("\n请检查 JSON 语法，修复后重试")) << message;
    EXPECT_EQ(ReadFileOrEmpty(ClaudePath()), text);
    EXPECT_FALSE(PathExists(ClaudePath() + ".marlu.bak"));
  }
}

TEST_F(ClaudeHookTest, NullDocumentIsTreatedAsEmpty) {
  // A literal null is handled as an empty object, so install proceeds.
  WriteFile(ClaudePath(), "null");
  ASSERT_TRUE(manager_.installClaudeHook(home()));
  EXPECT_EQ(ReadJson(ClaudePath())["hooks"]["Stop"], OrderedJson::array({Entry(kStop)}));
}

TEST_F(ClaudeHookTest, UnreadableFileIsNotReplaced) {
  // A directory where the file should be cannot be read as a file.
  ASSERT_EQ(::mkdir(HomePath(".claude").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(ClaudePath().c_str(), 0755), 0);
  // Reading fails, and install returns that error instead of replacing what is at the path.
  auto installed = manager_.installClaudeHook(home());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message().rfind("read claude config: ", 0), 0u) << installed.error().message();
}

TEST_F(ClaudeHookTest, Detection) {
  struct Case {
    std::string name;
    std::optional<std::string> text;
    bool installed;
  };
  // Any non-empty Stop or Notification array counts as installed whatever it holds, even another
  // program or a bare number; invalid JSON, a non-object hooks, empty arrays and other events do
  // not.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, false},
      {"invalid json", "{", false},
      {"hooks not an object", "{\"hooks\": []}", false},
      {"empty arrays", "{\"hooks\": {\"Stop\": [], \"Notification\": []}}", false},
      {"other program under Stop", DumpIndented(OrderedJson{{"hooks", {{"Stop", {Entry("/opt/x/other")}}}}}), true},
      {"notification only", "{\"hooks\": {\"Notification\": [1]}}", true},
      {"other events only", "{\"hooks\": {\"PreToolUse\": [1]}}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(ClaudePath().c_str());
    // With the previous case's file removed, only cases with text write one, so the missing-file
    // case has none.
    if (c.text) WriteFile(ClaudePath(), *c.text);
    EXPECT_EQ(manager_.isClaudeHookInstalled(home()), c.installed);
  }
}

}  // namespace
}  // namespace tovik::notify::testing
