#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tovik::notify {

inline constexpr std::string_view kToolClaude = "claude";
inline constexpr std::string_view kToolCodex = "codex";
inline constexpr std::string_view kToolGemini = "gemini";

// The tools whose files carry hook entries, in the order they are handled.
const std::vector<std::string>& HookTools();

// Suffix of the copy made beside a tool's file before each installation.
inline constexpr std::string_view kBackupSuffix = ".marlu.bak";

// Whether one tool's file holds hook entries, as GetStatus reports it.
struct HookStatus {
  std::string tool;         // "claude", "codex" or "gemini"
  bool installed = false;   // the tool's file holds hook entries
  std::string config_path;  // full path of the tool's file
};

// {"tool", "installed", "config_path"}; config_path is left out when empty.
void to_json(Json& j, const HookStatus& status);
void to_json(OrderedJson& j, const HookStatus& status);

// The tools' files under a home directory.
std::string ClaudeConfigPath(std::string_view home);  // <home>/.claude/settings.json
std::string CodexConfigPath(std::string_view home);   // <home>/.codex/config.toml
std::string GeminiConfigPath(std::string_view home);  // <home>/.gemini/settings.json
// The file of `tool` under `home`; "" for a tool name not in HookTools().
std::string HookConfigPath(std::string_view tool, std::string_view home);

// The running executable's full path (symbolic links resolved); "" when the
// system cannot tell.
std::string ExecutablePath();

// Copies `path` to `path` + ".marlu.bak". A missing file is success with
// nothing written; a read failure is "read config for backup: <cause>".
Result<void> backupConfig(const std::string& path);

// Writes, removes and detects the hook entries that make Claude Code, Codex
// CLI and Gemini CLI run this program. Holds nothing but the executable path;
// every call reads the files afresh. Errors are English.
class HookManager {
 public:
  // `binary_path` is the executable the entries run; warnings (an unparsable
  // Gemini file) go to `out`, standard output when null.
  explicit HookManager(std::string binary_path, std::ostream* out = nullptr);

  const std::string& binaryPath() const { return binary_path_; }

  // "<path> notify hook --tool=<tool> --event=<event>"; the path is quoted
  // for the shell only when it holds characters the shell would interpret.
  std::string GetHookCommand(std::string_view tool, std::string_view event) const;

  // Writes the entries of all three tools in the home directory, going on
  // after a failure; fails with "some hooks failed to install: [...]".
  Result<void> Install() const;
  // Removes our entries from all three tools' files, keeping everything else;
  // fails with "some hooks failed to uninstall: [...]".
  Result<void> Uninstall() const;
  // Install again, so entries naming an older executable path are replaced.
  Result<void> Repair() const;
  // Exactly three records, claude, codex, gemini. Never fails, changes nothing.
  std::vector<HookStatus> GetStatus() const;

  // Per-tool steps; each takes the home directory.
  Result<void> installClaudeHook(const std::string& home) const;
  Result<void> uninstallClaudeHook(const std::string& home) const;
  bool isClaudeHookInstalled(const std::string& home) const;

  Result<void> installCodexHook(const std::string& home) const;
  Result<void> uninstallCodexHook(const std::string& home) const;
  bool isCodexHookInstalled(const std::string& home) const;

  Result<void> installGeminiHook(const std::string& home) const;
  Result<void> uninstallGeminiHook(const std::string& home) const;
  bool isGeminiHookInstalled(const std::string& home) const;

 private:
  std::string binary_path_;
  std::ostream* out_;
};

// A manager for the running executable (ExecutablePath()); warnings go to
// `out`. No file is touched.
HookManager NewHookManager(std::ostream& out);
HookManager NewHookManager();

}  // namespace tovik::notify
