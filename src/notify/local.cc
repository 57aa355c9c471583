/*
 * Picks and drives the desktop notifier for this machine. NewLocalNotifier checks for WSL once,
 * through two environment variables and the kernel version file, and wraps either the WSL notifier
 * or the notify-send one in a LocalNotifier. LocalNotifier::Notify passes each event's title and
 * message to that platform notifier with fixed presentation options, then plays the default sound
 * if sound is enabled. The Linux notifier turns the options into notify-send flags and runs
 * notify-send through platform::Run. Its sound goes through paplay or aplay, whichever is found
 * first on PATH.
 */
#include "notify/local.h"

#include <fmt/format.h>

#include <cstdlib>

#include "base/fs.h"
#include "base/strings.h"
#include "platform/exec.h"

namespace tovik::notify {
namespace {

// Returns "" both for an unset variable and for one set to the empty string, so callers treat the
// two alike.
std::string EnvOr(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

}  // namespace

Result<void> LinuxNotifier::Notify(const std::string& title, const std::string& message,
                                   const std::optional<NotifyOptions>& options) {
  std::vector<std::string> args;
  if (options) {
    if (!options->urgency.empty()) args.push_back("--urgency=" + options->urgency);
    if (!options->app_name.empty()) args.push_back("--app-name=" + options->app_name);
    if (!options->icon_path.empty()) args.push_back("--icon=" + options->icon_path);
    // A timeout of 0 or less adds no flag, so notify-send keeps its own expiry; a timeout of 5000
    // becomes "--expire-time=5000".
    if (options->timeout > 0) args.push_back(fmt::format("--expire-time={}", options->timeout));
    if (!options->category.empty()) args.push_back("--category=" + options->category);
  }
  // Titles and messages come from the AI tools: one starting with "-" must
  // not be read as an option.
  if (title.starts_with("-") || message.starts_with("-")) args.push_back("--");
  // The single marker comes before both texts, so it covers the title and the message even when
  // only one of them starts with a dash.
  args.push_back(title);
  args.push_back(message);

  // raw_output keeps notify-send's standard error exactly as written, for the error text below.
  const platform::CommandOutcome outcome =
      platform::Run(platform::CommandSpec{.name = "notify-send", .args = args, .raw_output = true});
  if (!outcome.ok()) {
    return Error::Wrapping(
        fmt::format("notify-send failed: {}, stderr: {}", outcome.error->message(), outcome.result.stderr_text),
        *outcome.error);
  }
  return Ok();
}

Result<void> LinuxNotifier::PlaySound(const std::string& path) {
  // An empty path selects kDefaultSound; any other path is used as given.
  const std::string file = path.empty() ? kDefaultSound : path;
  if (!PathExists(file)) return Errorf("sound file not found: {}", file);
  // The loop returns on the first player found on PATH, so aplay runs only when paplay is absent.
  // It is never a retry after paplay fails.
  for (const char* player : {"paplay", "aplay"}) {
    if (!platform::CommandExists(player)) continue;
    const platform::CommandOutcome outcome = platform::Run(platform::CommandSpec{.name = player, .args = {file}});
    if (!outcome.ok()) return *outcome.error;
    return Ok();
  }
  // Reached only when neither player resolves on PATH.
  return Error("no sound player available");
}

std::unique_ptr<LinuxNotifier> NewLinuxNotifier() { return std::make_unique<LinuxNotifier>(); }

bool IsWSL(const PlatformProbe& probe) {
  // Either variable set to a non-empty value settles the check without reading the version file.
  if (!EnvOr("WSL_DISTRO_NAME").empty() || !EnvOr("WSL_INTEROP").empty()) return true;
  const Result<std::string> version = ReadFile(probe.proc_version);
  // A missing or unreadable version file counts as not WSL.
  if (!version) return false;
  const std::string lower = ToLower(*version);
  // Matching is done on the lowercased text, so "Microsoft" and "WSL2" both match.
  return Contains(lower, "microsoft") || Contains(lower, "wsl");
}

Result<void> LocalNotifier::Notify(const api::Context&, const Event& event) {
  if (platform_ == nullptr) return Error("platform notifier not available");
  const NotifyOptions options{.urgency = "normal", .app_name = "Marlu", .timeout = 5000};
  // Options are always passed here, so every platform notifier gets urgency "normal" and a 5000 ms
  // timeout.
  if (auto shown = platform_->Notify(event.title, event.message, options); !shown) {
    return Wrap(shown.error(), "local notification failed");
  }
  if (sound_enabled_) {
    // A missing sound must not turn a shown notification into a failure.
    (void)platform_->PlaySound("");
  }
  return Ok();
}

std::string LocalNotifier::Name() const { return platform_ == nullptr ? "none" : platform_->Name(); }

// The probe runs once, at construction; the chosen notifier stays for the LocalNotifier's
// lifetime.
LocalNotifier NewLocalNotifier(const PlatformProbe& probe) {
  if (IsWSL(probe)) return LocalNotifier(NewWSLNotifier(probe));
  return LocalNotifier(NewLinuxNotifier());
}

}  // namespace tovik::notify
