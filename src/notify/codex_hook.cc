#include <fmt/format.h>

#include "base/fs.h"
#include "base/strings.h"
#include "notify/hook.h"
#include "notify/hook_entries.h"

// The Codex file is edited as lines of text, never parsed as TOML, so that
// everything we do not own stays byte for byte.
namespace tovik::notify {
namespace {

constexpr std::string_view kNotifyStart = "notify = [";

// Whether the array opened by "notify = [" on this line also closes on it:
// a ']' outside strings and before a comment.
bool closesOnSameLine(std::string_view line) {
  const size_t start = line.find(kNotifyStart);
  char quote = 0;
  for (size_t i = start + kNotifyStart.size(); i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (quote == '"' && c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ']') {
      return true;
    } else if (c == '#') {
      return false;
    }
  }
  return false;
}

// Drops the lines of notify arrays: from a line holding "notify = [" through
// the first later line that is "]" alone.
class NotifyArrayFilter {
 public:
  // True when the line belongs to a notify array and is to be dropped.
  bool Drop(std::string_view line) {
    if (inside_) {
      if (TrimSpace(line) == "]") inside_ = false;
      return true;
    }
    if (!Contains(line, kNotifyStart)) return false;
    inside_ = !closesOnSameLine(line);
    return true;
  }

 private:
  bool inside_ = false;
};

bool isTableHeader(std::string_view line) { return !line.empty() && line.front() == '['; }

std::string stripTrailingLineFeeds(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Removes notify arrays and an old "[hooks]" table (up to the next table header).
std::string cleanForInstall(std::string_view text) {
  NotifyArrayFilter notify;
  bool in_hooks_table = false;
  std::vector<std::string> kept;
  for (auto& line : Split(text, '\n')) {
    if (notify.Drop(line)) continue;
    if (in_hooks_table) {
      if (TrimSpace(line).empty() || !isTableHeader(line)) continue;
      in_hooks_table = false;
    }
    if (Contains(line, "[hooks]")) {
      in_hooks_table = true;
      continue;
    }
    kept.push_back(std::move(line));
  }
  return stripTrailingLineFeeds(Join(kept, "\n"));
}

// Removes notify arrays and every "stop = " / "notification = " line.
std::string cleanForUninstall(std::string_view text) {
  NotifyArrayFilter notify;
  std::vector<std::string> kept;
  for (auto& line : Split(text, '\n')) {
    const std::string_view trimmed = TrimSpace(line);
    if (notify.Drop(line)) continue;
    if (trimmed.starts_with("stop = ") || trimmed.starts_with("notification = ")) continue;
    kept.push_back(std::move(line));
  }
  return stripTrailingLineFeeds(Join(kept, "\n"));
}

// TOML allows indentation before a table header. A false match only moves
// the entry to the start, which is always top level.
bool hasTableHeader(std::string_view text) {
  for (const auto& line : Split(text, '\n')) {
    if (isTableHeader(Trim(line, " \t"))) return true;
  }
  return false;
}

}  // namespace

Result<void> HookManager::installCodexHook(const std::string& home) const {
  const std::string path = CodexConfigPath(home);
  (void)backupConfig(path);

  auto read = hook_internal::readIfPresent(path);
  if (!read) return Wrap(read.error(), "read codex config");
  std::string text = read->value_or("");
  if (Contains(text, kNotifyStart) || Contains(text, "[hooks]")) text = cleanForInstall(text);

  const std::string entry = fmt::format("notify = [\"{}\"]", hook_internal::TomlEscape(binaryPath()));
  // Codex reads only a top-level notify; after a table header it would
  // belong to that table.
  if (hasTableHeader(text)) {
    text = entry + "\n" + text;
  } else {
    text += "\n\n" + entry + "\n";
  }

  auto dir = MakeDirs(JoinPath(home, ".codex"), 0755);
  if (!dir) return Wrap(dir.error(), "create codex config directory");
  auto written = WriteFileAtomic(path, text, 0644);
  if (!written) return Wrap(written.error(), "write codex config");
  return Ok();
}

Result<void> HookManager::uninstallCodexHook(const std::string& home) const {
  const std::string path = CodexConfigPath(home);
  auto text = ReadFile(path);
  if (!text) return Ok();
  if (!Contains(*text, kNotifyStart) && !Contains(*text, "stop = ") && !Contains(*text, "notification = ")) {
    return Ok();
  }
  return WriteFileAtomic(path, cleanForUninstall(*text), 0644);
}

bool HookManager::isCodexHookInstalled(const std::string& home) const {
  auto text = ReadFile(CodexConfigPath(home));
  if (!text) return false;
  if (Contains(*text, "tovik notify hook") || Contains(*text, "tovik/bin/tovik")) return true;
  // The line installation writes for this executable.
  return !binaryPath().empty() &&
         Contains(*text, fmt::format("notify = [\"{}\"]", hook_internal::TomlEscape(binaryPath())));
}

}  // namespace tovik::notify
