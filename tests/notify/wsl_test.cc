/*
 * Tests the WSL notifier path: finding the Windows user name, locating wsl-notify-send.exe and
 * building its argv. The name comes from WINUSER, then from cmd.exe's echo of %USERNAME%, then
 * from the first ordinary folder under the drive's Users directory. The program is looked for in
 * that user's folder, then under Program Files, and otherwise left as the bare name for PATH
 * lookup. The fixture sets WSL_DISTRO_NAME so the probe detects WSL, and places the Windows drive
 * inside the temporary HOME.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "notify/local.h"
#include "support/temp_home.h"

namespace tovik::notify {
namespace {

using Argv = std::vector<std::string>;

class WSLNotifierTest : public testing::TempHomeTest {
 protected:
  WSLNotifierTest() {
    // Unsetting WINUSER stops a host value from choosing the user.
    SetEnv("WINUSER", std::nullopt);
    SetEnv("WSL_DISTRO_NAME", "Debian");
    probe_.windows_drive = HomePath("mnt/c");
    probe_.proc_version = HomePath("no_proc_version");
  }

  std::string UserProgram(const std::string& user) const {
    return probe_.windows_drive + "/Users/" + user + "/wsl-notify-send.exe";
  }
  std::string ProgramFilesProgram() const {
    return probe_.windows_drive + "/Program Files/wsl-notify-send/wsl-notify-send.exe";
  }
  void MakeUserDirs(const std::vector<std::string>& names) {
    for (const std::string& name : names) std::filesystem::create_directories(probe_.windows_drive + "/Users/" + name);
  }

  PlatformProbe probe_;
};

TEST_F(WSLNotifierTest, WindowsUsername) {
  SetEnv("WINUSER", "fromenv");
  FakeProgram("cmd.exe", "fromcmd\r\n");
  EXPECT_EQ(getWindowsUsername(probe_), "fromenv");
  // A non-empty WINUSER wins outright, so cmd.exe is never run.
  EXPECT_TRUE(Calls("cmd.exe").empty());

  SetEnv("WINUSER", "");
  // An empty WINUSER falls through to cmd.exe, whose trailing CRLF is trimmed.
  EXPECT_EQ(getWindowsUsername(probe_), "fromcmd");
  EXPECT_EQ(Calls("cmd.exe"), (std::vector<Argv>{{"/c", "echo %USERNAME%"}}));
}

TEST_F(WSLNotifierTest, WindowsUsernameFromUserFoldersWhenCmdFails) {
  struct Case {
    std::string name;
    bool cmd_present;
    std::vector<std::string> folders;
    std::string want;
  };
  // The listing skips All Users, Default, Public and dot-folders, and takes the first remaining
  // name in ascending order (amy before zed). The result is empty when nothing is left or Users is
  // missing.
  const std::vector<Case> cases = {
      {"skips system folders", false, {"All Users", "Default", "Public", "kim", ".hidden"}, "kim"},
      {"ascending order", true, {"zed", "Public", "amy"}, "amy"},
      {"nothing qualifies", false, {"Public", "Default", ".x"}, ""},
      {"no Users folder", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir drive;
    probe_.windows_drive = drive.Join("c");
    MakeUserDirs(c.folders);
    if (c.cmd_present) {
      FakeProgram("cmd.exe", "", 1);
    } else {
      std::filesystem::remove(bin_dir() + "/cmd.exe");
    }
    // Limiting PATH to bin_dir keeps a host cmd.exe out, so only the faked or removed one matters.
    testing::ScopedEnv path("PATH", bin_dir());
    EXPECT_EQ(getWindowsUsername(probe_), c.want);
  }
}

TEST_F(WSLNotifierTest, ProgramSearch) {
  IsolatePath();  // no cmd.exe: the user folder listing decides
  struct Case {
    std::string name;
    std::optional<std::string> winuser;
    std::vector<std::string> files;  // relative to the drive
    std::optional<std::string> home;
    std::string want;  // relative to the drive, or the bare name
  };
  const std::vector<Case> cases = {
      {"user folder",
       "kim",
       {"Users/kim/wsl-notify-send.exe", "Program Files/wsl-notify-send/wsl-notify-send.exe"},
       std::nullopt,
       "Users/kim/wsl-notify-send.exe"},
      {"program files",
       "kim",
       {"Program Files/wsl-notify-send/wsl-notify-send.exe"},
       std::nullopt,
       "Program Files/wsl-notify-send/wsl-notify-send.exe"},
      {"another user's copy is not used",
       "kim",
       {"Users/amy/wsl-notify-send.exe"},
       std::nullopt,
       "wsl-notify-send.exe"},
      {"user from folder listing",
       std::nullopt,
       {"Users/Public/x", "Users/kim/wsl-notify-send.exe"},
       std::nullopt,
       "Users/kim/wsl-notify-send.exe"},
      {"neither", "kim", {}, std::nullopt, "wsl-notify-send.exe"},
      {"HOME empty", "kim", {"Users/kim/wsl-notify-send.exe"}, "", "wsl-notify-send.exe"},
      {"user name leaving the Users folder",
       "../../evil",
       {"evil/wsl-notify-send.exe"},
       std::nullopt,
       "wsl-notify-send.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir drive;
    probe_.windows_drive = drive.Join("c");
    for (const std::string& file : c.files) testing::WriteFile(probe_.windows_drive + "/" + file, "", 0755);
    testing::ScopedEnv winuser("WINUSER", c.winuser);
    std::optional<testing::ScopedEnv> home;
    if (c.home) home.emplace("HOME", *c.home);
    // The bare program name is compared as is, while every other expectation is a path under the
    // drive.
    const std::string want = c.want == "wsl-notify-send.exe" ? c.want : probe_.windows_drive + "/" + c.want;
    EXPECT_EQ(NewWSLNotifier(probe_)->notifySendPath(), want);
  }
}

TEST_F(WSLNotifierTest, GlobFailsWithoutHome) {
  SetEnv("HOME", "");
  // The glob fails on an empty HOME even though the pattern is an absolute path.
  auto matches = filepathGlob(ProgramFilesProgram(), probe_);
  ASSERT_FALSE(matches);
  EXPECT_EQ(matches.error().message(), "HOME not set");
}

TEST_F(WSLNotifierTest, LocalNotifierInsideWSLPassesTitleAsCategoryAndMessageAlone) {
  SetEnv("WINUSER", "kim");
  // No copy exists under the drive, so the bare name resolves through PATH to this fake.
  FakeProgram("wsl-notify-send.exe");
  LocalNotifier notifier = NewLocalNotifier(probe_);
  ASSERT_EQ(notifier.Name(), "wsl");
  auto shown =
      notifier.Notify(api::Context::Background(), NewEvent("claude", "stop", "Claude: 任务停止", "[api] 最后回复: ok"));
  ASSERT_TRUE(shown) << shown.error().message();
  // The title goes in as the -c value and the message follows on its own.
  EXPECT_EQ(Calls("wsl-notify-send.exe"), (std::vector<Argv>{{"-c", "Claude: 任务停止", "[api] 最后回复: ok"}}));
}

TEST_F(WSLNotifierTest, FoundProgramIsRunAndFailuresAreWrapped) {
  SetEnv("WINUSER", "kim");
  // The script saves its arguments one per line beside itself ("$0.args"), writes to stderr and
  // exits 3, so both the argv and the wrapping can be checked.
  const std::string program = testing::WriteFile(UserProgram("kim"),
                                                 "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n"
                                                 "echo 'toast failed' >&2\nexit 3\n",
                                                 0755);
  LocalNotifier notifier = NewLocalNotifier(probe_);
  auto failed = notifier.Notify(api::Context::Background(), NewEvent("t", "e", "Title", "Body"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "local notification failed: wsl-notify-send failed: exit status 3, stderr: toast failed\n");
  EXPECT_EQ(testing::ReadFileOrEmpty(program + ".args"), "-c\nTitle\nBody\n");
}

TEST_F(WSLNotifierTest, ArgumentsByOptions) {
  struct Case {
    std::string name;
    std::string title;
    std::string message;
    std::optional<NotifyOptions> options;
    Argv want;
  };
  // A category replaces the title as the -c value, urgency, app name, icon and timeout are never
  // passed, an empty title drops -c altogether, and a message starting with "-" is preceded by
  // "--".
  const std::vector<Case> cases = {
      {"no options", "T", "M", std::nullopt, {"-c", "T", "M"}},
      {"category wins over title", "T", "M", NotifyOptions{.category = "cat"}, {"-c", "cat", "M"}},
      {"urgency and time are not passed",
       "T",
       "M",
       NotifyOptions{.urgency = "normal", .app_name = "Marlu", .icon_path = "/i", .timeout = 5000},
       {"-c", "T", "M"}},
      {"empty title", "", "M", std::nullopt, {"M"}},
      {"message looking like a flag", "T", "-c x", std::nullopt, {"-c", "T", "--", "-c x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProgram("wsl-notify-send.exe");
    std::filesystem::remove(bin_dir() + "/wsl-notify-send.exe.calls");
    WSLNotifier notifier("wsl-notify-send.exe");
    ASSERT_TRUE(notifier.Notify(c.title, c.message, c.options));
    EXPECT_EQ(Calls("wsl-notify-send.exe"), std::vector<Argv>{c.want});
  }
  // PlaySound succeeds on WSL even when given an empty path.
  EXPECT_TRUE(WSLNotifier("x").PlaySound(""));
}

}  // namespace
}  // namespace tovik::notify
