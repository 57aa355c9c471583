/*
 * Tests HookManager's install, removal and detection of hook entries in the JSON file at
 * GeminiPath(). Install sets tools.enableHooks, and adds "enabled": ["*"], a Notification entry
 * with matcher "*" and a SessionEnd entry with matcher "exit" that runs the stop command, keeping
 * foreign keys and entries. Unlike removal, install does not fail on an unparsable file: it warns
 * on out_, backs the file up and replaces it.
 */
#include <gtest/gtest.h>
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

const std::string kNotification = "/usr/local/bin/tovik notify hook --tool=gemini --event=notification";
const std::string kStop = "/usr/local/bin/tovik notify hook --tool=gemini --event=stop";

class GeminiHookTest : public HookTest {
 protected:
  // The hooks object install writes into an empty file, in this key order; the stop command sits
  // under SessionEnd, not Stop.
  static OrderedJson OurHooks() {
    return {{"enabled", {"*"}}, {"Notification", {Entry(kNotification, "*")}}, {"SessionEnd", {Entry(kStop, "exit")}}};
  }
};

TEST_F(GeminiHookTest, InstallWithoutFile) {
  ASSERT_TRUE(manager_.installGeminiHook(home()));
  const OrderedJson expected = {{"tools", {{"enableHooks", true}}}, {"hooks", OurHooks()}};
  // With no file, tools comes before hooks, and nothing is printed or backed up.
  EXPECT_EQ(ReadFileOrEmpty(GeminiPath()), DumpIndented(expected) + "\n");
  EXPECT_EQ(FileMode(HomePath(".gemini")), 0755);
  EXPECT_EQ(FileMode(GeminiPath()), 0644);
  EXPECT_FALSE(PathExists(GeminiPath() + ".marlu.bak"));
  EXPECT_EQ(out_.str(), "");
  EXPECT_TRUE(manager_.isGeminiHookInstalled(home()));
}

TEST_F(GeminiHookTest, ForeignSettingsSurviveInstallsAndRemoval) {
  const OrderedJson foreign = Entry("/usr/bin/say bye", "exit");
  const OrderedJson original = {
      {"theme", "Dracula"},
      {"tools", {{"sandbox", true}}},
      {"hooks", {{"BeforeTool", {Entry("check", "*")}}, {"SessionEnd", {foreign}}}},
  };
  WriteFile(GeminiPath(), DumpIndented(original));
  // An install from another path goes first, so the second install must replace that entry rather
  // than keep both.
  HookManager old_manager("/old/tovik", &out_);
  ASSERT_TRUE(old_manager.installGeminiHook(home()));
  ASSERT_TRUE(manager_.installGeminiHook(home()));

  OrderedJson installed = ReadJson(GeminiPath());
  EXPECT_EQ(installed["theme"], "Dracula");
  // enableHooks is added after the existing sandbox key.
  EXPECT_EQ(installed["tools"], OrderedJson({{"sandbox", true}, {"enableHooks", true}}));
  EXPECT_EQ(installed["hooks"]["BeforeTool"], original["hooks"]["BeforeTool"]);
  EXPECT_EQ(installed["hooks"]["enabled"], OrderedJson::array({"*"}));
  // The foreign SessionEnd entry stays first and ours follows it.
  EXPECT_EQ(installed["hooks"]["SessionEnd"], OrderedJson::array({foreign, Entry(kStop, "exit")}));
  EXPECT_EQ(installed["hooks"]["Notification"], OrderedJson::array({Entry(kNotification, "*")}));

  ASSERT_TRUE(manager_.uninstallGeminiHook(home()));
  OrderedJson removed = ReadJson(GeminiPath());
  // Our entries and the emptied Notification array are removed, while enabled stays and comes
  // after the remaining events.
  EXPECT_EQ(removed["hooks"],
            OrderedJson({{"BeforeTool", {Entry("check", "*")}}, {"SessionEnd", {foreign}}, {"enabled", {"*"}}}));
  EXPECT_EQ(removed["tools"]["sandbox"], true);
}

TEST_F(GeminiHookTest, UnparsableFileIsBackedUpAndReplaced) {
  WriteFile(GeminiPath(), "{ not json");
  ASSERT_TRUE(manager_.installGeminiHook(home()));
  // The warning is one line starting with this prefix; the broken text survives only in the
  // backup.
  EXPECT_EQ(out_.str().rfind("Warning: failed to parse existing Gemini config: ", 0), 0u) << out_.str();
  EXPECT_TRUE(out_.str().ends_with("\n"));
  EXPECT_EQ(ReadFileOrEmpty(GeminiPath() + ".marlu.bak"), "{ not json");
  EXPECT_EQ(ReadJson(GeminiPath())["hooks"], OurHooks());
}

TEST_F(GeminiHookTest, Removal) {
  struct Case {
    std::string name;
    OrderedJson before;
    OrderedJson after;
  };
  // enabled true is dropped once no events remain, while false and the ["*"] list are kept; our
  // command is removed from Stop too; an emptied hooks object is dropped and the rest rewritten
  // indented.
  const std::vector<Case> cases = {
      {"after installation",
       {{"hooks", OurHooks()}, {"tools", {{"enableHooks", true}}}},
       {{"hooks", {{"enabled", {"*"}}}}, {"tools", {{"enableHooks", true}}}}},
      {"enabled true alone", {{"a", 1}, {"hooks", {{"enabled", true}}}}, {{"a", 1}}},
      {"ours under Stop", {{"hooks", {{"Stop", {Entry(kStop)}}, {"enabled", true}}}}, OrderedJson::object()},
      {"enabled false stays",
       {{"hooks", {{"enabled", false}, {"Stop", {Entry(kStop)}}}}},
       {{"hooks", {{"enabled", false}}}}},
      {"empty hooks removed", {{"hooks", OrderedJson::object()}}, OrderedJson::object()},
      {"no hooks", {{"a", 1}}, {{"a", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(GeminiPath(), DumpIndented(c.before));
    ASSERT_TRUE(manager_.uninstallGeminiHook(home()));
    EXPECT_EQ(ReadFileOrEmpty(GeminiPath()), DumpIndented(c.after) + "\n");
    EXPECT_FALSE(PathExists(GeminiPath() + ".marlu.bak"));
  }
}

TEST_F(GeminiHookTest, RemovalFailures) {
  ASSERT_TRUE(manager_.uninstallGeminiHook(home()));
  // Removal with no file creates nothing.
  EXPECT_FALSE(PathExists(GeminiPath()));

  WriteFile(GeminiPath(), "{,");
  auto removed = manager_.uninstallGeminiHook(home());
  ASSERT_FALSE(removed);
  // Unlike install, removal refuses an unparsable file and leaves it untouched.
  EXPECT_EQ(removed.error().message().rfind("parse gemini config: ", 0), 0u) << removed.error().message();
  EXPECT_EQ(ReadFileOrEmpty(GeminiPath()), "{,");
}

TEST_F(GeminiHookTest, Detection) {
  struct Case {
    std::string name;
    std::optional<std::string> text;
    bool installed;
  };
  // A non-empty Notification or SessionEnd array counts whatever it holds; enabled alone and Stop
  // do not.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, false},
      {"invalid json", "{", false},
      {"hooks not an object", "{\"hooks\": true}", false},
      {"only enabled", "{\"hooks\": {\"enabled\": [\"*\"]}}", false},
      {"foreign SessionEnd", "{\"hooks\": {\"SessionEnd\": [{}]}}", true},
      {"Notification", "{\"hooks\": {\"Notification\": [1]}}", true},
      {"Stop only", "{\"hooks\": {\"Stop\": [1]}}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(GeminiPath().c_str());
    // With the previous case's file removed, only cases with text write one.
    if (c.text) WriteFile(GeminiPath(), *c.text);
    EXPECT_EQ(manager_.isGeminiHookInstalled(home()), c.installed);
  }
}

}  // namespace
}  // namespace tovik::notify::testing
