/*
 * Tests HookManager's install, removal and detection of its notify line in the TOML file at
 * CodexPath(), which it edits as text. Install takes out any earlier notify array, single or
 * multi-line, and old [hooks] stop and notification lines. It then appends the new line after one
 * empty line, or puts it first when a table header remains, since keys after a header belong to
 * that table. Each install backs up the previous file as CodexPath() + ".marlu.bak"; removal never
 * does.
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

const std::string kLine = "notify = [\"/usr/local/bin/tovik\"]";

class CodexHookTest : public HookTest {
 protected:
  // Deletes the file and its backup first, so each case's backup check sees only the install it
  // runs.
  void SetFile(const std::optional<std::string>& text) {
    ::unlink(CodexPath().c_str());
    ::unlink((CodexPath() + ".marlu.bak").c_str());
    if (text) WriteFile(CodexPath(), *text);
  }
};

TEST_F(CodexHookTest, Install) {
  struct Case {
    std::string name;
    std::optional<std::string> before;
    std::string after;
  };
  // Appending adds "\n\n" plus the line to the text as read; when old entries were taken out,
  // trailing whitespace is trimmed first, so a reinstall ends with exactly one empty line. The
  // "[hooks]" header goes with its lines, a bracket inside a quoted element does not end the
  // array, and an indented header counts as a table.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "\n\n" + kLine + "\n"},
      {"plain settings", "model = \"o3\"\n", "model = \"o3\"\n\n\n" + kLine + "\n"},
      {"entry of an earlier install", "model = \"o3\"\n\n\n" + kLine + "\n", "model = \"o3\"\n\n" + kLine + "\n"},
      {"old path replaced", "model = \"o3\"\nnotify = [\"/old/tovik\"]\n", "model = \"o3\"\n\n" + kLine + "\n"},
      {"user's multi-line array",
       "notify = [\n  \"notify-send\",\n  \"-a\",\n]\nmodel = \"o3\"\napproval = \"never\"\n",
       "model = \"o3\"\napproval = \"never\"\n\n" + kLine + "\n"},
      {"bracket inside an element", "notify = [\"a]b\",\n  \"c\",\n]\nmodel = \"o3\"\n",
       "model = \"o3\"\n\n" + kLine + "\n"},
      {"old hooks table without other tables", "model = \"o3\"\n[hooks]\nstop = \"a\"\nnotification = \"b\"\n",
       "model = \"o3\"\n\n" + kLine + "\n"},
      // Keys after a table header belong to that table, so the entry goes first.
      {"entry followed by a table", "model = \"o3\"\n" + kLine + "\n[profiles.fast]\nmodel = \"o4\"\n",
       kLine + "\nmodel = \"o3\"\n[profiles.fast]\nmodel = \"o4\""},
      {"old hooks table before another table",
       "model = \"o3\"\n\n[hooks]\nstop = \"x\"\nnotification = \"y\"\n\n[mcp_servers.x]\ncommand = \"z\"\n",
       kLine + "\nmodel = \"o3\"\n\n[mcp_servers.x]\ncommand = \"z\""},
      {"table without old entries kept as read", "[profiles.fast]\nmodel = \"o4\"\n",
       kLine + "\n[profiles.fast]\nmodel = \"o4\"\n"},
      {"indented table header", "model = \"o3\"\n  [tui]\n  theme = \"x\"\n",
       kLine + "\nmodel = \"o3\"\n  [tui]\n  theme = \"x\"\n"},
      {"earlier install at the start", kLine + "\n[profiles.fast]\nmodel = \"o4\"",
       kLine + "\n[profiles.fast]\nmodel = \"o4\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetFile(c.before);
    ASSERT_TRUE(manager_.installCodexHook(home()));
    EXPECT_EQ(ReadFileOrEmpty(CodexPath()), c.after);
    // The backup holds the file as it was before this install, and none exists when there was no
    // file.
    EXPECT_EQ(ReadFileOrEmpty(CodexPath() + ".marlu.bak"), c.before.value_or(""));
    EXPECT_EQ(PathExists(CodexPath() + ".marlu.bak"), c.before.has_value());
  }
}

TEST_F(CodexHookTest, SecondInstallLeavesOneEmptyLineAndOneEntry) {
  SetFile("model = \"o3\"\n");
  ASSERT_TRUE(manager_.installCodexHook(home()));
  ASSERT_TRUE(manager_.installCodexHook(home()));
  // The second install replaces the first one's line instead of adding another.
  EXPECT_EQ(ReadFileOrEmpty(CodexPath()), "model = \"o3\"\n\n" + kLine + "\n");
  EXPECT_EQ(FileMode(HomePath(".codex")), 0755);
  EXPECT_EQ(FileMode(CodexPath()), 0644);
}

TEST_F(CodexHookTest, PathIsWrittenAsTomlBasicString) {
  HookManager manager("/opt/my \"odd\" dir\\tovik", &out_);
  SetFile(std::nullopt);
  ASSERT_TRUE(manager.installCodexHook(home()));
  // Quotes and backslashes in the executable path are escaped as in a TOML basic string, and
  // detection and removal match that escaped form.
  EXPECT_EQ(ReadFileOrEmpty(CodexPath()), "\n\nnotify = [\"/opt/my \\\"odd\\\" dir\\\\tovik\"]\n");
  EXPECT_TRUE(manager.isCodexHookInstalled(home()));
  ASSERT_TRUE(manager.uninstallCodexHook(home()));
  // Removing the only line leaves an empty file, not a missing one.
  EXPECT_EQ(ReadFileOrEmpty(CodexPath()), "");
}

TEST_F(CodexHookTest, Uninstall) {
  struct Case {
    std::string name;
    std::optional<std::string> before;
    std::optional<std::string> after;  // nullopt: no file
  };
  // Removal trims trailing whitespace after taking entries out, yet a file with nothing to take
  // out stays byte for byte; stop and notification lines go wherever they sit, even indented,
  // while a "[hooks]" header stays; with no file none is created.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, std::nullopt},
      {"appended entry", "model = \"o3\"\n\n\n" + kLine + "\n", "model = \"o3\""},
      {"entry at the start", kLine + "\nmodel = \"o3\"\n[profiles.fast]\nmodel = \"o4\"",
       "model = \"o3\"\n[profiles.fast]\nmodel = \"o4\""},
      {"no markers left byte for byte", "model = \"o3\"\n\n[tui]\n", "model = \"o3\"\n\n[tui]\n"},
      {"old hooks lines anywhere", "[hooks]\n  stop = \"a\"\nnotification = \"b\"\nmodel = \"o3\"\n",
       "[hooks]\nmodel = \"o3\""},
      {"user's multi-line array", "notify = [\n  \"x\",\n]\nmodel = \"o3\"\n", "model = \"o3\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetFile(c.before);
    ASSERT_TRUE(manager_.uninstallCodexHook(home()));
    EXPECT_EQ(PathExists(CodexPath()), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(ReadFileOrEmpty(CodexPath()), *c.after);
    }
    EXPECT_FALSE(PathExists(CodexPath() + ".marlu.bak"));
  }
}

TEST_F(CodexHookTest, Detection) {
  struct Case {
    std::string name;
    std::optional<std::string> text;
    bool installed;
  };
  // Any line with the hook command text counts, and so does a path under .local/tovik/bin; an
  // entry for another path of this tool does not.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, false},
      {"entry for this executable", "model = \"o3\"\n\n" + kLine + "\n", true},
      {"entry for an older path", "notify = [\"/old/place/tovik\"]\n", false},
      {"hook command text", "stop = \"/x/tovik notify hook --tool=codex\"\n", true},
      {"installed layout", "notify = [\"/home/u/.local/tovik/bin/tovik\"]\n", true},
      {"other program", "notify = [\"/usr/bin/notify-send\"]\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetFile(c.text);
    EXPECT_EQ(manager_.isCodexHookInstalled(home()), c.installed);
  }
}

TEST_F(CodexHookTest, StatusAfterInstallReportsInstalled) {
  SetFile("model = \"o3\"\n[profiles.fast]\nmodel = \"o4\"\n");
  ASSERT_TRUE(manager_.installCodexHook(home()));
  EXPECT_TRUE(manager_.isCodexHookInstalled(home()));
  HookManager moved("/srv/new/tovik", &out_);
  // Detection depends on the manager's executable path, so a manager at another path does not see
  // this entry.
  EXPECT_FALSE(moved.isCodexHookInstalled(home()));
}

}  // namespace
}  // namespace tovik::notify::testing
