/*
 * Tests LocalNotifier, which wraps a platform notifier chosen from a PlatformProbe, and
 * LinuxNotifier, which runs notify-send and a sound player. Fake programs placed on PATH record
 * each argv, which Calls reads back, so exact arguments and exit behaviour can be checked. The
 * probe points the kernel version file and the Windows drive at paths inside the temporary HOME,
 * so platform detection does not depend on the host. The suite also covers IsWSL's decision from
 * environment variables and kernel text.
 */
#include "notify/local.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_home.h"

namespace tovik::notify {
namespace {

using Argv = std::vector<std::string>;
using testing::WriteFile;

class LocalNotifierTest : public testing::TempHomeTest {
 protected:
  // Clearing both WSL variables keeps a host running under WSL from making IsWSL true, so
  // detection rests on the probe alone.
  LocalNotifierTest() {
    SetEnv("WSL_DISTRO_NAME", std::nullopt);
    SetEnv("WSL_INTEROP", std::nullopt);
  }

  // A probe whose kernel version file says plain Linux.
  PlatformProbe LinuxProbe() {
    // This kernel text contains neither "Microsoft" nor "wsl", so NewLocalNotifier picks the Linux
    // notifier.
    probe_.proc_version = WriteFile(HomePath("proc_version"), "Linux version 6.1.0-18-amd64 (gcc 12.2.0)\n");
    probe_.windows_drive = HomePath("mnt_c");
    return probe_;
  }

  PlatformProbe probe_;
};

// Arguments go to notify-send directly as argv with no shell, so $HOME, backticks, $(...) and
// newlines reach it unchanged.
TEST_F(LocalNotifierTest, RunsNotifySendWithExactArgvAndTextsUnchanged) {
  FakeProgram("notify-send");
  LocalNotifier notifier = NewLocalNotifier(LinuxProbe());
  ASSERT_EQ(notifier.Name(), "linux");

  const std::string title = "Claude: \"quoted\" $HOME `x`";
  const std::string message = "[api] it's  done; $(rm -rf /) \\ \n second line";
  auto shown = notifier.Notify(api::Context::Background(), NewEvent("claude", "stop", title, message));
  ASSERT_TRUE(shown) << shown.error().message();
  // The event path supplies default options: normal urgency, app name Marlu and a 5000 ms expire
  // time.
  EXPECT_EQ(Calls("notify-send"),
            (std::vector<Argv>{{"--urgency=normal", "--app-name=Marlu", "--expire-time=5000", title, message}}));
}

// Each flag appears only for a non-empty or positive option: timeouts 0 and -5 are dropped, and
// sound never becomes a flag.
TEST_F(LocalNotifierTest, LinuxOptionsEachOnlyWhenGiven) {
  struct Case {
    std::string name;
    std::optional<NotifyOptions> options;
    std::string title;
    Argv want;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "T", {"T", "M"}},
      {"zero values", NotifyOptions{.timeout = 0}, "T", {"T", "M"}},
      {"negative timeout", NotifyOptions{.timeout = -5}, "T", {"T", "M"}},
      {"all",
       NotifyOptions{.sound = "bell",
                     .urgency = "critical",
                     .app_name = "App",
                     .icon_path = "/i.png",
                     .timeout = 7,
                     .category = "im"},
       "T",
       {"--urgency=critical", "--app-name=App", "--icon=/i.png", "--expire-time=7", "--category=im", "T", "M"}},
      {"title that looks like an option", std::nullopt, "--icon=/evil", {"--", "--icon=/evil", "M"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProgram("notify-send");
    // Removing the calls file makes each case see only its own invocation.
    std::filesystem::remove(bin_dir() + "/notify-send.calls");
    LinuxNotifier notifier;
    auto shown = notifier.Notify(c.title, "M", c.options);
    ASSERT_TRUE(shown) << shown.error().message();
    EXPECT_EQ(Calls("notify-send"), std::vector<Argv>{c.want});
  }
}

TEST_F(LocalNotifierTest, MessageLookingLikeAnOptionIsNotReadAsOne) {
  FakeProgram("notify-send");
  LinuxNotifier notifier;
  ASSERT_TRUE(notifier.Notify("T", "-u critical", std::nullopt));
  // A message starting with "-" also gets "--", placed before the title.
  EXPECT_EQ(Calls("notify-send"), (std::vector<Argv>{{"--", "T", "-u critical"}}));
}

TEST_F(LocalNotifierTest, FailuresCarryRunErrorAndStderr) {
  // The arguments are stdout, exit status and stderr; stdout is dropped from the error while
  // stderr is appended.
  FakeProgram("notify-send", "ignored output", 1, "Cannot autolaunch D-Bus without X11 $DISPLAY");
  LocalNotifier notifier = NewLocalNotifier(LinuxProbe());
  auto failed = notifier.Notify(api::Context::Background(), NewEvent("claude", "stop", "T", "M"));
  ASSERT_FALSE(failed);
  // The run error is wrapped twice, first as "notify-send failed: ..., stderr: <text>" and then as
  // "local notification failed: ...".
  EXPECT_EQ(failed.error().message(),
            "local notification failed: notify-send failed: exit status 1, stderr: Cannot autolaunch D-Bus without "
            "X11 $DISPLAY\n");
}

TEST_F(LocalNotifierTest, AvailableEvenWithoutNotifySendUntilItRuns) {
  IsolatePath();
  LocalNotifier notifier = NewLocalNotifier(LinuxProbe());
  // IsAvailable does not look notify-send up on PATH; its absence shows only when Notify runs.
  EXPECT_TRUE(notifier.IsAvailable());
  auto failed = notifier.Notify(api::Context::Background(), NewEvent("claude", "stop", "T", "M"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "local notification failed: notify-send failed: exec: \"notify-send\": executable file not found in "
            "$PATH, stderr: ");
  // The not-found code survives both layers of wrapping, and stderr is empty.
  EXPECT_TRUE(failed.error().Is(Errc::kNotFound));
}

TEST_F(LocalNotifierTest, WithoutPlatformNotifier) {
  // A null platform notifier makes LocalNotifier report "none", unavailable, and fail every
  // Notify.
  LocalNotifier notifier(nullptr);
  EXPECT_FALSE(notifier.IsAvailable());
  EXPECT_EQ(notifier.Name(), "none");
  auto failed = notifier.Notify(api::Context::Background(), NewEvent("t", "e", "T", "M"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "platform notifier not available");
}

TEST_F(LocalNotifierTest, SoundPlaysOnlyWhenEnabledAndItsFailureIsIgnored) {
  FakeProgram("notify-send");
  FakeProgram("paplay", "", 1);
  LocalNotifier notifier = NewLocalNotifier(LinuxProbe());
  ASSERT_TRUE(notifier.Notify(api::Context::Background(), NewEvent("t", "e", "T", "M")));
  // Sound is off by default, so paplay is never run.
  EXPECT_TRUE(Calls("paplay").empty());

  notifier.SetSoundEnabled(true);
  // The default sound file is absent here or paplay fails: either way the notification counts.
  EXPECT_TRUE(notifier.Notify(api::Context::Background(), NewEvent("t", "e", "T", "M")));
  EXPECT_EQ(Calls("notify-send").size(), 2u);
}

TEST_F(LocalNotifierTest, LinuxPlaySound) {
  const std::string sound = WriteFile(HomePath("ding.oga"), "x");
  LinuxNotifier notifier;

  // The file's existence is checked before any player is looked up.
  auto missing = notifier.PlaySound(HomePath("nope.oga"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "sound file not found: " + HomePath("nope.oga"));

  IsolatePath();
  auto no_player = notifier.PlaySound(sound);
  ASSERT_FALSE(no_player);
  EXPECT_EQ(no_player.error().message(), "no sound player available");

  FakeProgram("aplay");
  ASSERT_TRUE(notifier.PlaySound(sound));
  EXPECT_EQ(Calls("aplay"), (std::vector<Argv>{{sound}}));

  // With paplay and aplay both present, paplay is chosen (aplay's call count stays 1), and its
  // failure comes back as the bare run error.
  FakeProgram("paplay", "", 2);
  auto failed = notifier.PlaySound(sound);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "exit status 2");
  EXPECT_EQ(Calls("paplay"), (std::vector<Argv>{{sound}}));
  EXPECT_EQ(Calls("aplay").size(), 1u);
}

// IsWSL is true for a non-empty WSL_DISTRO_NAME or WSL_INTEROP, or for kernel text marked
// "Microsoft" or "wsl". Empty variables count as unset, and an unreadable version file counts as
// not WSL.
TEST_F(LocalNotifierTest, IsWSL) {
  struct Case {
    std::string name;
    std::optional<std::string> distro;
    std::optional<std::string> interop;
    std::optional<std::string> proc_version;  // nullopt: unreadable
    bool want;
  };
  const std::vector<Case> cases = {
      {"plain linux", std::nullopt, std::nullopt, "Linux version 6.1.0-18-amd64", false},
      {"distro name", "Ubuntu", std::nullopt, "Linux version 6.1.0", true},
      {"interop socket", "", "/run/WSL/1_interop", std::nullopt, true},
      {"empty variables", "", "", "Linux version 6.1.0", false},
      {"microsoft kernel", std::nullopt, std::nullopt, "Linux version 5.15.90.1-Microsoft-standard-WSL2", true},
      {"wsl in kernel", std::nullopt, std::nullopt, "Linux version 6.6.36.3-wsl2", true},
      {"unreadable", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv distro("WSL_DISTRO_NAME", c.distro);
    testing::ScopedEnv interop("WSL_INTEROP", c.interop);
    // The probe starts on a nonexistent file and is pointed at real text only when the case gives
    // some.
    PlatformProbe probe{.proc_version = HomePath("missing")};
    if (c.proc_version) probe.proc_version = WriteFile(HomePath("version"), *c.proc_version);
    EXPECT_EQ(IsWSL(probe), c.want);
  }
}

}  // namespace
}  // namespace tovik::notify
