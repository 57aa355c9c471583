/*
 * Adds, removes and detects this program's Stop and Notification entries in Claude Code's settings
 * JSON, keeping every other member and its order. Installation reads the file if it exists,
 * refuses anything that is not a JSON object or null, makes a backup, swaps our entry into each
 * event array, and writes the file atomically. Uninstallation rewrites the file without our
 * entries. Detection only asks whether either event array is non-empty, whoever wrote its entries.
 */
#include <fmt/format.h>

#include "base/fs.h"
#include "notify/hook.h"
#include "notify/hook_entries.h"

namespace tovik::notify {

using hook_internal::findMember;
using hook_internal::hasEntries;
using hook_internal::makeEntry;
using hook_internal::putOurEntry;
using hook_internal::removeOurEntries;
using hook_internal::serializeDocument;

Result<void> HookManager::installClaudeHook(const std::string& home) const {
  const std::string path = ClaudeConfigPath(home);
  OrderedJson document = OrderedJson::object();
  auto text = hook_internal::readIfPresent(path);
  if (!text) return Wrap(text.error(), "read claude config");
  // A missing file leaves `document` as the empty object, so a fresh settings file holds only the
  // hooks.
  if (*text) {
    auto parsed = ParseOrderedJson(**text);
    // A file holding just null is treated like an empty one. An array, string or number becomes an
    // error here, so the file is never overwritten with an object.
    if (parsed && !parsed->is_object() && !parsed->is_null()) {
      parsed = Error("cannot add hooks to a JSON " + std::string(parsed->type_name()) + ", an object is needed");
    }
    // A malformed file stops installation, with a Chinese message asking the user to fix the
    // syntax; the parser's error is kept as the cause.
    if (!parsed) {
      return Error::Wrapping(
          fmt::format("claude 配置文件 {} 格式错误: {}\n请检查 JSON 语法，修复后重试", path, parsed.error().message()),
          parsed.error());
    }
    // A null document keeps the empty object made above.
    if (parsed->is_object()) document = std::move(*parsed);
  }

  (void)backupConfig(path);

  // An existing hooks object is copied so other events' entries survive; a hooks value that is not
  // an object is replaced.
  const OrderedJson* current = findMember(document, "hooks");
  OrderedJson hooks = current != nullptr && current->is_object() ? *current : OrderedJson::object();
  // Stop gets no matcher, while Notification matches "*". putOurEntry drops our older entries
  // first, so repeated installs leave one of each.
  putOurEntry(hooks, "Stop", makeEntry(GetHookCommand(kToolClaude, "stop"), std::nullopt));
  putOurEntry(hooks, "Notification", makeEntry(GetHookCommand(kToolClaude, "notification"), "*"));
  document["hooks"] = std::move(hooks);

  // The directory is created only when there is something to write, after all parsing has
  // succeeded.
  auto dir = MakeDirs(JoinPath(home, ".claude"), 0755);
  if (!dir) return Wrap(dir.error(), "create claude config directory");
  auto written = WriteFileAtomic(path, serializeDocument(document), 0644);
  if (!written) return Wrap(written.error(), "write claude config");
  return Ok();
}

Result<void> HookManager::uninstallClaudeHook(const std::string& home) const {
  const std::string path = ClaudeConfigPath(home);
  // Any read failure, a missing file included, counts as nothing to remove.
  auto text = ReadFile(path);
  if (!text) return Ok();
  auto document = ParseOrderedJson(*text);
  if (document && !document->is_object() && !document->is_null()) {
    document = Error("cannot remove hooks from a JSON " + std::string(document->type_name()) + ", an object is needed");
  }
  if (!document) return Wrap(document.error(), "parse claude config");

  if (document->is_object()) {
    auto hooks = document->find("hooks");
    if (hooks != document->end() && hooks->is_object()) {
      removeOurEntries(*hooks, "Stop");
      removeOurEntries(*hooks, "Notification");
      // A hooks object left empty is erased rather than written back as {}.
      if (hooks->empty()) document->erase(hooks);
    }
  }
  // Reached for a null document too, which is written back as it was parsed.
  return WriteFileAtomic(path, serializeDocument(*document), 0644);
}

bool HookManager::isClaudeHookInstalled(const std::string& home) const {
  auto text = ReadFile(ClaudeConfigPath(home));
  if (!text) return false;
  auto document = ParseOrderedJson(*text);
  if (!document) return false;
  const OrderedJson* hooks = findMember(*document, "hooks");
  if (hooks == nullptr || !hooks->is_object()) return false;
  return hasEntries(*hooks, "Stop") || hasEntries(*hooks, "Notification");
}

}  // namespace tovik::notify
