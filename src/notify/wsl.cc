/*
 * Finds and runs wsl-notify-send.exe so that WSL can show Windows toasts. NewWSLNotifier tries two
 * search patterns in order through filepathGlob, which understands only those two shapes. The
 * per-user pattern resolves the Windows user name with getWindowsUsername and checks one concrete
 * path; the other pattern is tested as a literal file. If neither file exists, the bare program
 * name is kept and looked up on PATH each time it runs. WSLNotifier::Notify puts the category or
 * title on the program's -c flag and passes the message as its only positional argument.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/fs.h"
#include "base/strings.h"
#include "notify/local.h"
#include "platform/exec.h"

namespace tovik::notify {
namespace {

constexpr const char* kProgram = "wsl-notify-send.exe";

// A user name goes into a path: it must stay one folder below Users.
bool IsPlainName(const std::string& name) {
  // Rejects "", ".", ".." and names holding '/' or NUL. Any of these would make the joined path
  // leave, or miss, the single folder under Users.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Lists every entry in the folder, files included, and sorts the names so the pick is stable. It
// returns the first name that is not a built-in profile or a dot entry. For example, Default,
// Public and user1 yield "user1". Returns "" when the folder can't be listed or no name remains.
std::string FirstUserFolder(const std::string& users_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(users_dir, ec);
  if (ec) return "";
  std::vector<std::string> names;
  for (const auto& entry : it) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name == "Public" || name == "Default" || name == "All Users" || name.starts_with(".")) continue;
    return name;
  }
  return "";
}

}  // namespace

std::string getWindowsUsername(const PlatformProbe& probe) {
  // A WINUSER set to the empty string is treated as unset.
  if (const char* user = std::getenv("WINUSER"); user != nullptr && *user != '\0') return user;
  const platform::CommandOutcome cmd = platform::Run(
      platform::CommandSpec{.name = "cmd.exe", .args = {"/c", "echo %USERNAME%"}, .timeout = probe.cmd_timeout});
  // Any successful exit wins, even with empty output; the trimmed text is vetted only by the
  // caller.
  if (cmd.ok()) return std::string(TrimSpace(cmd.result.stdout_text));
  // Reached when cmd.exe is missing, fails, or runs past probe.cmd_timeout.
  return FirstUserFolder(probe.windows_drive + "/Users");
}

Result<std::vector<std::string>> filepathGlob(const std::string& pattern, const PlatformProbe& probe) {
  // HOME is only tested here, never read; when it is unset or empty, every pattern fails with this
  // error.
  if (const char* home = std::getenv("HOME"); home == nullptr || *home == '\0') return Error("HOME not set");
  if (Contains(pattern, probe.windows_drive + "/Users/*/")) {
    const std::string user = getWindowsUsername(probe);
    // A name that fails IsPlainName gives no match rather than an error, so the search moves on to
    // the next pattern.
    if (!IsPlainName(user)) return std::vector<std::string>{};
    const std::string candidate = fmt::format("{}/Users/{}/{}", probe.windows_drive, user, kProgram);
    if (PathExists(candidate)) return std::vector<std::string>{candidate};
    return std::vector<std::string>{};
  }
  // Any other pattern matches only as a literal existing path, so a pattern holding "*" never
  // matches here.
  if (!Contains(pattern, "*") && PathExists(pattern)) return std::vector<std::string>{pattern};
  return std::vector<std::string>{};
}

std::unique_ptr<WSLNotifier> NewWSLNotifier(const PlatformProbe& probe) {
  // The order gives the user's folder priority over Program Files. With drive "/mnt/c", the second
  // pattern is "/mnt/c/Program Files/wsl-notify-send/wsl-notify-send.exe".
  const std::vector<std::string> patterns = {
      fmt::format("{}/Users/*/{}", probe.windows_drive, kProgram),
      fmt::format("{}/Program Files/wsl-notify-send/{}", probe.windows_drive, kProgram),
  };
  for (const std::string& pattern : patterns) {
    const Result<std::vector<std::string>> matches = filepathGlob(pattern, probe);
    // An error from filepathGlob, such as HOME not being set, is skipped just like an empty
    // result.
    if (matches && !matches->empty()) return std::make_unique<WSLNotifier>(matches->front());
  }
  // The bare name has no '/', so Run looks it up on PATH at each call.
  return std::make_unique<WSLNotifier>(kProgram);
}

Result<void> WSLNotifier::Notify(const std::string& title, const std::string& message,
                                 const std::optional<NotifyOptions>& options) {
  // The program takes one positional argument, the message; the title rides
  // on its category flag.
  const std::string heading = options && !options->category.empty() ? options->category : title;
  // A non-empty options category replaces the title, and an empty heading drops -c altogether. For
  // example, title "Done" with no options gives "-c Done <message>".
  std::vector<std::string> args;
  if (!heading.empty()) {
    args.push_back("-c");
    args.push_back(heading);
  }
  // Only the message needs the marker, because the heading is always read as the value of -c.
  if (message.starts_with("-")) args.push_back("--");
  args.push_back(message);

  // raw_output keeps the program's standard error untrimmed for the error text below.
  const platform::CommandOutcome outcome =
      platform::Run(platform::CommandSpec{.name = notify_send_path_, .args = args, .raw_output = true});
  if (!outcome.ok()) {
    return Error::Wrapping(
        fmt::format("wsl-notify-send failed: {}, stderr: {}", outcome.error->message(), outcome.result.stderr_text),
        *outcome.error);
  }
  return Ok();
}

}  // namespace tovik::notify
