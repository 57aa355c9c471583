#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/context.h"
#include "base/error.h"
#include "base/time.h"
#include "notify/types.h"

namespace tovik::notify {

// Where the WSL probes look and how long they may take; tests point them
// into a temporary directory.
struct PlatformProbe {
  std::string proc_version = "/proc/version";
  std::string windows_drive = "/mnt/c";             // the Windows system drive as WSL mounts it
  Duration cmd_timeout = std::chrono::seconds(10);  // for asking cmd.exe the Windows user
};

// Desktop notifications through `notify-send`.
class LinuxNotifier : public PlatformNotifier {
 public:
  static constexpr const char* kDefaultSound = "/usr/share/sounds/freedesktop/stereo/message.oga";

  std::string Name() const override { return "linux"; }
  // Runs notify-send with the given options, then the title and the message;
  // fails with "notify-send failed: <run error>, stderr: <its standard error>".
  Result<void> Notify(const std::string& title, const std::string& message,
                      const std::optional<NotifyOptions>& options) override;
  // Plays the file (kDefaultSound for "") with paplay, else aplay.
  Result<void> PlaySound(const std::string& path) override;
};
std::unique_ptr<LinuxNotifier> NewLinuxNotifier();

// Windows toasts from inside WSL through `wsl-notify-send.exe`.
class WSLNotifier : public PlatformNotifier {
 public:
  explicit WSLNotifier(std::string notify_send_path) : notify_send_path_(std::move(notify_send_path)) {}

  std::string Name() const override { return "wsl"; }
  // The program this notifier runs, fixed when built.
  const std::string& notifySendPath() const { return notify_send_path_; }
  // Runs the program with "-c <category or title>" and the message; fails
  // with "wsl-notify-send failed: <run error>, stderr: <its standard error>".
  Result<void> Notify(const std::string& title, const std::string& message,
                      const std::optional<NotifyOptions>& options) override;
  // Windows plays the toast's own sound: nothing to do.
  Result<void> PlaySound(const std::string&) override { return Ok(); }

 private:
  std::string notify_send_path_;
};
// Finds wsl-notify-send.exe in the Windows user's folder, then under
// Program Files; falls back to the bare name, looked up on PATH when run.
std::unique_ptr<WSLNotifier> NewWSLNotifier(const PlatformProbe& probe = {});

// True inside the Windows Subsystem for Linux: WSL_DISTRO_NAME or WSL_INTEROP
// set, or the kernel version naming Microsoft or WSL.
bool IsWSL(const PlatformProbe& probe = {});

// The Windows user name: WINUSER, else cmd.exe's %USERNAME%, else the first
// real user folder under <drive>/Users; "" when nothing qualifies.
std::string getWindowsUsername(const PlatformProbe& probe = {});

// The existing files a search pattern of NewWSLNotifier names. Knows only
// those patterns; fails with "HOME not set" when HOME is empty.
Result<std::vector<std::string>> filepathGlob(const std::string& pattern, const PlatformProbe& probe = {});

// Desktop notifications on this machine through the platform's notifier.
class LocalNotifier {
 public:
  explicit LocalNotifier(std::unique_ptr<PlatformNotifier> platform) : platform_(std::move(platform)) {}

  // True when a platform notifier is set (whether or not its program exists).
  bool IsAvailable() const { return platform_ != nullptr; }
  // Shows the event's title and message (app "Marlu", urgency normal, 5 s);
  // fails with "local notification failed: <cause>". The context is not consulted.
  Result<void> Notify(const api::Context& ctx, const Event& event);
  // Whether a sound follows each notification (off when built).
  void SetSoundEnabled(bool enabled) { sound_enabled_ = enabled; }
  // The platform notifier's name, or "none".
  std::string Name() const;

 private:
  std::unique_ptr<PlatformNotifier> platform_;
  bool sound_enabled_ = false;
};

// A local notifier for this machine: the WSL notifier inside WSL, else notify-send.
LocalNotifier NewLocalNotifier(const PlatformProbe& probe = {});

}  // namespace tovik::notify
