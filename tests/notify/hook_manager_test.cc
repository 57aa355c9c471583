/*
 * Exercises HookManager, which writes, detects, repairs and removes a notify hook command in each
 * tool's config file under a temporary HOME. The HookTest fixture supplies manager_ bound to
 * kBinary, the per-tool config paths and a JSON reader. Install, Uninstall, Repair and GetStatus
 * run across all tools, while the per-tool install and uninstall methods are called directly for
 * file-level checks. The tests check file contents, ".marlu.bak" backups, kept file modes and
 * symbolic links, and error summaries that list failed tools in order while the remaining tools
 * still succeed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "hook_test_support.h"

namespace tovik::notify::testing {
namespace {

using tovik::testing::FileMode;
using tovik::testing::PathExists;
using tovik::testing::ReadFileOrEmpty;
using tovik::testing::TempDir;
using tovik::testing::WriteFile;

class HookManagerTest : public HookTest {};

// A path made only of slashes, letters, digits, dots, dashes, underscores or non-ASCII text stays
// bare. A space, quote, $, ; or backtick makes the whole path single-quoted, with an inner single
// quote written as '\'' (close, escaped quote, reopen), so /opt/it's/tovik becomes
// '/opt/it'\''s/tovik'.
TEST(HookCommandTest, QuotesThePathOnlyWhenTheShellWouldInterpretIt) {
  struct Case {
    std::string path;
    std::string command;
  };
  const std::vector<Case> cases = {
      {"/usr/local/bin/tovik", "/usr/local/bin/tovik notify hook --tool=claude --event=stop"},
      {"/home/u/.local/tovik-1.2_x/bin/tovik",
       "/home/u/.local/tovik-1.2_x/bin/tovik notify hook --tool=claude --event=stop"},
      {"/home/张三/bin/tovik", "/home/张三/bin/tovik notify hook --tool=claude --event=stop"},
      {"/opt/my tools/tovik", "'/opt/my tools/tovik' notify hook --tool=claude --event=stop"},
      {"/opt/it's/tovik", "'/opt/it'\\''s/tovik' notify hook --tool=claude --event=stop"},
      {"/opt/$HOME/tovik", "'/opt/$HOME/tovik' notify hook --tool=claude --event=stop"},
      {"/opt/a;b`c`/tovik", "'/opt/a;b`c`/tovik' notify hook --tool=claude --event=stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The fixed arguments "notify hook --tool=<tool> --event=<event>" follow the path whether or
    // not the path was quoted.
    EXPECT_EQ(HookManager(c.path).GetHookCommand("claude", "stop"), c.command);
  }
}

TEST_F(HookManagerTest, InstallWritesAllToolsAndStatusSeesThem) {
  // In a fresh HOME no config file exists, so every tool starts out not installed.
  for (const auto& status : manager_.GetStatus()) EXPECT_FALSE(status.installed) << status.tool;
  ASSERT_TRUE(manager_.Install());
  // No backup is made for a config file that did not exist before Install; BackupConfig shows an
  // absent file is skipped.
  EXPECT_FALSE(PathExists(ClaudePath() + ".marlu.bak"));
  EXPECT_FALSE(PathExists(CodexPath() + ".marlu.bak"));
  EXPECT_FALSE(PathExists(GeminiPath() + ".marlu.bak"));

  const auto statuses = manager_.GetStatus();
  // GetStatus returns one entry per tool in the fixed order claude, codex, gemini, which the
  // index-based loop below relies on.
  ASSERT_EQ(statuses.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"claude", ClaudePath()}, {"codex", CodexPath()}, {"gemini", GeminiPath()}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(statuses[i].tool, expected[i].first);
    EXPECT_EQ(statuses[i].config_path, expected[i].second);
    EXPECT_TRUE(statuses[i].installed);
  }

  ASSERT_TRUE(manager_.Uninstall());
  const auto after = manager_.GetStatus();
  for (const auto& status : after) EXPECT_FALSE(status.installed) << status.tool;
  // Uninstall removes only the hook entries and leaves the config files on disk.
  EXPECT_TRUE(PathExists(ClaudePath()));
  EXPECT_TRUE(PathExists(CodexPath()));
}

TEST_F(HookManagerTest, StatusJson) {
  // The ordered form keeps the fields in declaration order.
  EXPECT_EQ(DumpCompact(OrderedJson(HookStatus{"codex", true, "/h/.codex/config.toml"})),
            R"({"tool":"codex","installed":true,"config_path":"/h/.codex/config.toml"})");
  // The unordered form comes out with keys in alphabetical order and leaves out config_path when
  // it is empty.
  EXPECT_EQ(DumpCompact(Json(HookStatus{"claude", false, ""})), R"({"installed":false,"tool":"claude"})");
}

TEST_F(HookManagerTest, ClaudeSyntaxErrorDoesNotStopTheOtherTools) {
  WriteFile(ClaudePath(), "{\"model\": ");
  auto installed = manager_.Install();
  ASSERT_FALSE(installed);
  const std::string& message = installed.error().message();
  EXPECT_EQ(
      message.rfind(
          "some hooks failed to install: [install claude hook: claude 配置文件 " + ClaudePath() + " 格式错误: ", 0),
      0u)
      << message;
  EXPECT_TRUE(message.ends_with("\n请检查 JSON 语法，修复后重试]")) << message;
  // The malformed file is left byte-for-byte as it was, with no partial rewrite.
  EXPECT_EQ(ReadFileOrEmpty(ClaudePath()), "{\"model\": ");
  EXPECT_TRUE(manager_.isCodexHookInstalled(home()));
  EXPECT_TRUE(manager_.isGeminiHookInstalled(home()));
}

TEST_F(HookManagerTest, SummaryErrorsListFailuresInToolOrder) {
  // A plain file where a tool's directory belongs makes that tool fail.
  WriteFile(HomePath(".codex"), "");
  WriteFile(HomePath(".gemini"), "");
  auto installed = manager_.Install();
  ASSERT_FALSE(installed);
  // Each failure is wrapped as "install <tool> hook: ..." and joined with a single space inside
  // one bracket pair, in tool order.
  EXPECT_EQ(installed.error().message(),
            "some hooks failed to install: [install codex hook: create codex config directory: mkdir " +
                HomePath(".codex") + ": not a directory install gemini hook: create gemini config directory: mkdir " +
                HomePath(".gemini") + ": not a directory]");
  // Claude still installs even though both other tools failed.
  EXPECT_TRUE(manager_.isClaudeHookInstalled(home()));

  // An unparsable claude file makes Uninstall fail the same way, with its error prefixed
  // "uninstall claude hook: parse claude config: ".
  WriteFile(ClaudePath(), "[");
  auto removed = manager_.Uninstall();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message().rfind(
                "some hooks failed to uninstall: [uninstall claude hook: parse claude config: ", 0),
            0u)
      << removed.error().message();
}

// Repair from a manager with a new binary path must rewrite the hooks a manager with the old path
// installed.
TEST_F(HookManagerTest, RepairReplacesAnOlderExecutablePath) {
  HookManager old_manager("/old/bin/tovik", &out_);
  ASSERT_TRUE(old_manager.Install());
  HookManager moved("/new/place/tovik", &out_);
  ASSERT_TRUE(moved.Repair());
  for (const auto& path : {ClaudePath(), CodexPath(), GeminiPath()}) {
    SCOPED_TRACE(path);
    const std::string text = ReadFileOrEmpty(path);
    EXPECT_EQ(text.find("/old/bin"), std::string::npos) << text;
    EXPECT_NE(text.find("/new/place/tovik"), std::string::npos) << text;
  }
  // Exactly one Stop entry shows that the old command was replaced, not joined by a second entry.
  EXPECT_EQ(ReadJson(ClaudePath())["hooks"]["Stop"].size(), 1u);
  EXPECT_EQ(ReadJson(GeminiPath())["hooks"]["SessionEnd"].size(), 1u);
}

TEST_F(HookManagerTest, QuotedPathEntriesAreStillOurs) {
  // The path holds a space, double quotes and a single quote, so the command is written in its
  // quoted form.
  HookManager spaced("/opt/my \"tools\"/it's/tovik", &out_);
  ASSERT_TRUE(spaced.Install());
  // A second Install must still recognise the quoted command as its own and leave one entry, not
  // two.
  ASSERT_TRUE(spaced.Install());
  OrderedJson claude = ReadJson(ClaudePath())["hooks"];
  ASSERT_EQ(claude["Stop"].size(), 1u);
  EXPECT_EQ(claude["Stop"][0]["hooks"][0]["command"],
            "'/opt/my \"tools\"/it'\\''s/tovik' notify hook --tool=claude --event=stop");
  EXPECT_EQ(ReadJson(GeminiPath())["hooks"]["Notification"].size(), 1u);
  for (const auto& status : spaced.GetStatus()) EXPECT_TRUE(status.installed) << status.tool;

  ASSERT_TRUE(spaced.Uninstall());
  // Claude loses its whole "hooks" key once empty, while gemini's hooks object keeps its
  // {"enabled": ["*"]} part.
  EXPECT_FALSE(ReadJson(ClaudePath()).contains("hooks"));
  EXPECT_EQ(ReadJson(GeminiPath())["hooks"], OrderedJson({{"enabled", {"*"}}}));
}

TEST_F(HookManagerTest, UnknownExecutablePathWritesNothing) {
  // An empty binary path fails before any tool directory is created.
  HookManager unknown("", &out_);
  auto installed = unknown.Install();
  ASSERT_FALSE(installed);
  EXPECT_FALSE(PathExists(HomePath(".claude")));
  EXPECT_FALSE(PathExists(HomePath(".codex")));
  EXPECT_FALSE(PathExists(HomePath(".gemini")));
}

// Each config path is made a symbolic link to a 0600 file in a separate directory, so rewrites
// must go through the link rather than replace it.
TEST_F(HookManagerTest, RewritesKeepModeAndSymbolicLinks) {
  TempDir dotfiles;
  struct Case {
    std::string name;
    std::string path;
    std::string content;
    std::function<Result<void>()> install;
    std::function<Result<void>()> uninstall;
  };
  const std::vector<Case> cases = {
      {"claude", ClaudePath(), "{\"model\": \"x\"}", [&] { return manager_.installClaudeHook(home()); },
       [&] { return manager_.uninstallClaudeHook(home()); }},
      {"codex", CodexPath(), "model = \"o3\"\n", [&] { return manager_.installCodexHook(home()); },
       [&] { return manager_.uninstallCodexHook(home()); }},
      {"gemini", GeminiPath(), "{\"theme\": \"x\"}", [&] { return manager_.installGeminiHook(home()); },
       [&] { return manager_.uninstallGeminiHook(home()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = WriteFile(dotfiles.Join(c.name), c.content, 0600);
    // Writing and then unlinking leaves the config's parent directory in place with the path
    // itself free, which ::symlink needs.
    WriteFile(c.path, "");
    ASSERT_EQ(::unlink(c.path.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), c.path.c_str()), 0);

    ASSERT_TRUE(c.install());
    struct stat st {};
    ASSERT_EQ(::lstat(c.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(ReadFileOrEmpty(target).find("/usr/local/bin/tovik"), std::string::npos);
    EXPECT_EQ(FileMode(target), 0600);
    // The copy of a private file stays private.
    EXPECT_EQ(ReadFileOrEmpty(c.path + ".marlu.bak"), c.content);
    EXPECT_EQ(FileMode(c.path + ".marlu.bak"), 0600);

    // Uninstall also writes through the link and removes the command while keeping the target's
    // mode.
    ASSERT_TRUE(c.uninstall());
    ASSERT_EQ(::lstat(c.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileOrEmpty(target).find("/usr/local/bin/tovik"), std::string::npos);
    EXPECT_EQ(FileMode(target), 0600);
  }
  // No temporary files are left beside the targets.
  for (const auto& c : cases) EXPECT_FALSE(PathExists(dotfiles.Join(c.name) + ".marlu.bak"));
}

TEST_F(HookManagerTest, BackupConfig) {
  // A missing file is a success with no backup created.
  ASSERT_TRUE(backupConfig(HomePath("absent.json")));
  EXPECT_FALSE(PathExists(HomePath("absent.json.marlu.bak")));

  WriteFile(HomePath("a.json"), "first", 0664);
  ASSERT_TRUE(backupConfig(HomePath("a.json")));
  EXPECT_EQ(ReadFileOrEmpty(HomePath("a.json.marlu.bak")), "first");
  EXPECT_EQ(FileMode(HomePath("a.json.marlu.bak")), 0644);

  // A later backup overwrites the earlier one rather than keeping both.
  WriteFile(HomePath("a.json"), "second", 0664);
  ASSERT_TRUE(backupConfig(HomePath("a.json")));
  EXPECT_EQ(ReadFileOrEmpty(HomePath("a.json.marlu.bak")), "second");

  // A directory in place of the file cannot be read, so the backup fails with the "read config for
  // backup: " prefix.
  ASSERT_EQ(::mkdir(HomePath("dir.json").c_str(), 0755), 0);
  auto failed = backupConfig(HomePath("dir.json"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("read config for backup: ", 0), 0u) << failed.error().message();
}

TEST_F(HookManagerTest, NewHookManagerUsesTheRunningExecutable) {
  // ExecutablePath must give an absolute path to an existing file, which NewHookManager then
  // adopts.
  const std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(PathExists(path));
  EXPECT_EQ(NewHookManager().binaryPath(), path);
  // Building the manager writes nothing into HOME.
  EXPECT_FALSE(PathExists(HomePath(".claude")));
}

}  // namespace
}  // namespace tovik::notify::testing
