/*
 * Edits Gemini CLI's settings JSON. Installation turns on tools.enableHooks and hooks.enabled,
 * puts our Notification and SessionEnd entries in, and drops our entries under the old Stop event.
 * Uninstallation removes all three kinds and the hooks object once nothing of substance is left.
 * Detection reports any SessionEnd or Notification entries. Unlike the Claude editor, a file that
 * does not parse only draws a warning, and installation goes on from an empty document.
 */
#include <fmt/format.h>

#include <ostream>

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

Result<void> HookManager::installGeminiHook(const std::string& home) const {
  const std::string path = GeminiConfigPath(home);
  OrderedJson document = OrderedJson::object();
  auto text = hook_internal::readIfPresent(path);
  if (!text) return Wrap(text.error(), "read gemini config");
  if (*text) {
    auto parsed = ParseOrderedJson(**text);
    if (parsed && !parsed->is_object() && !parsed->is_null()) {
      parsed = Error("cannot add hooks to a JSON " + std::string(parsed->type_name()) + ", an object is needed");
    }
    // After this warning the whole file is replaced by a document holding only our settings; the
    // previous text survives only in the backup.
    if (!parsed) {
      *out_ << fmt::format("Warning: failed to parse existing Gemini config: {}\n", parsed.error().message());
    } else if (parsed->is_object()) {
      document = std::move(*parsed);
    }
  }

  // Made after parsing, so a file that did not parse is kept here.
  (void)backupConfig(path);

  // operator[] creates "tools" when absent; a value that is not an object, such as "tools": true,
  // is overwritten.
  OrderedJson& tools = document["tools"];
  if (!tools.is_object()) tools = OrderedJson::object();
  tools["enableHooks"] = true;

  // The same rule holds for hooks: a value that is not an object is replaced, while an existing
  // object keeps its other events.
  OrderedJson& hooks = document["hooks"];
  if (!hooks.is_object()) hooks = OrderedJson::object();
  // Overwrites any previous "enabled" value with the array ["*"].
  hooks["enabled"] = OrderedJson::array({"*"});
  putOurEntry(hooks, "Notification", makeEntry(GetHookCommand(kToolGemini, "notification"), "*"));
  // The SessionEnd entry matches "exit" and runs the stop event, so the command line reads
  // --event=stop.
  putOurEntry(hooks, "SessionEnd", makeEntry(GetHookCommand(kToolGemini, "stop"), "exit"));
  // Earlier versions hooked "Stop"; such entries would keep an old path.
  removeOurEntries(hooks, "Stop");

  auto dir = MakeDirs(JoinPath(home, ".gemini"), 0755);
  if (!dir) return Wrap(dir.error(), "create gemini config directory");
  auto written = WriteFileAtomic(path, serializeDocument(document), 0644);
  if (!written) return Wrap(written.error(), "write gemini config");
  return Ok();
}

Result<void> HookManager::uninstallGeminiHook(const std::string& home) const {
  const std::string path = GeminiConfigPath(home);
  auto text = ReadFile(path);
  if (!text) return Ok();
  auto document = ParseOrderedJson(*text);
  if (document && !document->is_object() && !document->is_null()) {
    document = Error("cannot remove hooks from a JSON " + std::string(document->type_name()) + ", an object is needed");
  }
  if (!document) return Wrap(document.error(), "parse gemini config");

  if (document->is_object()) {
    auto hooks = document->find("hooks");
    if (hooks != document->end() && hooks->is_object()) {
      removeOurEntries(*hooks, "SessionEnd");
      removeOurEntries(*hooks, "Notification");
      removeOurEntries(*hooks, "Stop");
      const OrderedJson* enabled = findMember(*hooks, "enabled");
      // Catches a hooks object reduced to {"enabled": true}. That object loses "enabled" and is
      // then erased as empty, so the file ends with no hooks member.
      const bool only_enabled_true = hooks->size() == 1 && enabled != nullptr && *enabled == true;
      if (hooks->empty() || only_enabled_true) {
        if (only_enabled_true) hooks->erase("enabled");
        if (hooks->empty()) document->erase(hooks);
      }
    }
  }
  // The whole document is rewritten, even when nothing of ours was found.
  return WriteFileAtomic(path, serializeDocument(*document), 0644);
}

// Any entries count, including other programs' entries; a file that does not parse counts as not
// installed.
bool HookManager::isGeminiHookInstalled(const std::string& home) const {
  auto text = ReadFile(GeminiConfigPath(home));
  if (!text) return false;
  auto document = ParseOrderedJson(*text);
  if (!document) return false;
  const OrderedJson* hooks = findMember(*document, "hooks");
  if (hooks == nullptr || !hooks->is_object()) return false;
  return hasEntries(*hooks, "SessionEnd") || hasEntries(*hooks, "Notification");
}

}  // namespace tovik::notify
