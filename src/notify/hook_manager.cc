/*
 * Implements HookManager's whole-machine operations and the path helpers. Install and Uninstall
 * pass pairs of tool name and member-function pointer to runAll, which runs each step under the
 * user's home directory and collects failures instead of stopping. GetStatus calls the three
 * detectors with the same home. ExecutablePath asks the system for the running binary, through
 * _NSGetExecutablePath on Apple systems and /proc/self/exe elsewhere.
 */
#include <fmt/format.h>
#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <utility>

#include "base/fs.h"
#include "base/strings.h"
#include "notify/hook.h"
#include "notify/hook_entries.h"
#include "platform/platform.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <cstdlib>
#endif

namespace tovik::notify {
namespace {

using ToolStep = Result<void> (HookManager::*)(const std::string&) const;

// One tool's name paired with the per-tool member function to call on the manager.
struct ToolSteps {
  std::string_view tool;
  ToolStep step;
};

// Runs one step per tool in order, going on after failures, and sums them up.
Result<void> runAll(const HookManager& manager, const std::vector<ToolSteps>& steps, std::string_view verb) {
  const std::string home = platform::GetHomeDir();
  // Relative paths would land in the working directory.
  if (home.empty()) return Error("cannot determine the home directory");
  std::vector<Error> failures;
  for (const auto& [tool, step] : steps) {
    // Every step gets the same home directory, read once at the start of runAll.
    auto done = (manager.*step)(home);
    // Each failure is prefixed with its verb and tool, e.g. "install codex hook".
    if (!done) failures.push_back(Wrap(done.error(), fmt::format("{} {} hook", verb, tool)));
  }
  if (failures.empty()) return Ok();
  std::vector<std::string> messages;
  for (const auto& failure : failures) messages.push_back(failure.message());
  // The message lists every failure; only the first failure is kept as the wrapped cause.
  return Error::Wrapping(fmt::format("some hooks failed to {}: {}", verb, FormatList(messages)), failures.front());
}

}  // namespace

const std::vector<std::string>& HookTools() {
  // Built once on first use; the order matches the order in which Install and Uninstall handle the
  // tools.
  static const std::vector<std::string> tools = {std::string(kToolClaude), std::string(kToolCodex),
                                                 std::string(kToolGemini)};
  return tools;
}

// The two overloads are identical except for the JSON type; an empty config_path is left out in
// both.
void to_json(Json& j, const HookStatus& status) {
  j = Json::object();
  j["tool"] = status.tool;
  j["installed"] = status.installed;
  if (!status.config_path.empty()) j["config_path"] = status.config_path;
}

void to_json(OrderedJson& j, const HookStatus& status) {
  j = OrderedJson::object();
  j["tool"] = status.tool;
  j["installed"] = status.installed;
  if (!status.config_path.empty()) j["config_path"] = status.config_path;
}

// Each path is a fixed relative part joined to the home directory passed in.
std::string ClaudeConfigPath(std::string_view home) { return JoinPath(home, ".claude/settings.json"); }
std::string CodexConfigPath(std::string_view home) { return JoinPath(home, ".codex/config.toml"); }
std::string GeminiConfigPath(std::string_view home) { return JoinPath(home, ".gemini/settings.json"); }

std::string HookConfigPath(std::string_view tool, std::string_view home) {
  if (tool == kToolClaude) return ClaudeConfigPath(home);
  if (tool == kToolCodex) return CodexConfigPath(home);
  if (tool == kToolGemini) return GeminiConfigPath(home);
  // An unknown tool name yields "", not an error.
  return "";
}

std::string ExecutablePath() {
#ifdef __APPLE__
  uint32_t size = 0;
  // A first call with no buffer fails but stores the needed size, including the terminating NUL.
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return "";
  // Cuts the string at the first NUL, so its length is the path's length.
  raw.resize(raw.find('\0') == std::string::npos ? raw.size() : raw.find('\0'));
  char resolved[PATH_MAX];
  // When the path cannot be resolved, the unresolved path is returned rather than "".
  return ::realpath(raw.c_str(), resolved) != nullptr ? std::string(resolved) : raw;
#else
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // A failed readlink yields "", which Install refuses.
  if (n <= 0) return "";
  std::string path(buffer, static_cast<size_t>(n));
  // After the file was replaced (a self-update) the kernel marks the old inode.
  constexpr std::string_view kDeleted = " (deleted)";
  // The suffix is removed only when the path as given does not exist. "/usr/local/bin/tovik
  // (deleted)" becomes "/usr/local/bin/tovik", while a file really named with that suffix is kept.
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted) && !PathExists(path)) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
#endif
}

HookManager::HookManager(std::string binary_path, std::ostream* out)
    : binary_path_(std::move(binary_path)), out_(out != nullptr ? out : &std::cout) {}

std::string HookManager::GetHookCommand(std::string_view tool, std::string_view event) const {
  // A binary at "/opt/my tools/tovik" with tool claude and event stop gives "'/opt/my tools/tovik'
  // notify hook --tool=claude --event=stop".
  return fmt::format("{} notify hook --tool={} --event={}", hook_internal::ShellQuote(binary_path_), tool, event);
}

Result<void> HookManager::Install() const {
  // Entries without a program path would run "notify" through the tool's shell.
  if (binary_path_.empty()) return Error("cannot determine the path of the running executable");
  return runAll(*this,
                {{kToolClaude, &HookManager::installClaudeHook},
                 {kToolCodex, &HookManager::installCodexHook},
                 {kToolGemini, &HookManager::installGeminiHook}},
                "install");
}

// No executable-path check is needed here: removal finds our entries by command text, not by path.
Result<void> HookManager::Uninstall() const {
  return runAll(*this,
                {{kToolClaude, &HookManager::uninstallClaudeHook},
                 {kToolCodex, &HookManager::uninstallCodexHook},
                 {kToolGemini, &HookManager::uninstallGeminiHook}},
                "uninstall");
}

// Reinstalling is enough, because each install step drops our previous entries before writing new
// ones.
Result<void> HookManager::Repair() const { return Install(); }

std::vector<HookStatus> HookManager::GetStatus() const {
  const std::string home = platform::GetHomeDir();
  // Always exactly three records in HookTools() order, each with its path filled in.
  return {
      {std::string(kToolClaude), isClaudeHookInstalled(home), ClaudeConfigPath(home)},
      {std::string(kToolCodex), isCodexHookInstalled(home), CodexConfigPath(home)},
      {std::string(kToolGemini), isGeminiHookInstalled(home), GeminiConfigPath(home)},
  };
}

HookManager NewHookManager(std::ostream& out) { return HookManager(ExecutablePath(), &out); }
HookManager NewHookManager() { return HookManager(ExecutablePath()); }

}  // namespace tovik::notify
