/*
 * Builds and edits hook entries in the shared shape {"matcher"?, "hooks": [{"type", "command"}]},
 * recognises ours by the command text, and quotes the executable path for the shell and for TOML.
 * putOurEntry and removeOurEntries both go through withoutOurHooks. That function strips our hook
 * objects from each entry but keeps other programs' hooks, so installing twice still leaves one
 * entry of ours. readIfPresent tells a missing file apart from an unreadable one.
 */
#include "notify/hook_entries.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/fs.h"

namespace tovik::notify::hook_internal {
namespace {

// Characters a POSIX shell takes literally anywhere in a word. Bytes of
// multi-byte UTF-8 characters are not special to the shell either.
bool isShellSafe(unsigned char c) {
  // Every byte of a multi-byte UTF-8 character is 0x80 or above, so non-ASCII paths stay unquoted.
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '/':
    case '.':
    case '_':
    case '-':
    case '+':
    case ',':
    case ':':
    case '@':
    case '%':
      return true;
    default:
      return false;
  }
}

bool isOurHook(const OrderedJson& hook) {
  if (!hook.is_object()) return false;
  auto command = hook.find("command");
  return command != hook.end() && command->is_string() && isOurCommand(command->get_ref<const std::string&>());
}

bool hasOurHook(const OrderedJson& hooks) {
  if (!hooks.is_array()) return false;
  for (const auto& hook : hooks) {
    if (isOurHook(hook)) return true;
  }
  return false;
}

}  // namespace

std::string ShellQuote(std::string_view word) {
  // An empty word is treated as unsafe, so it becomes '' and does not vanish from the command
  // line.
  bool safe = !word.empty();
  for (char c : word) safe = safe && isShellSafe(static_cast<unsigned char>(c));
  if (safe) return std::string(word);
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // A single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
      // 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string TomlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  return out;
}

// A plain substring test, so any command containing the text matches, e.g. "/usr/bin/tovik notify
// hook --tool=claude --event=stop".
bool isOurCommand(std::string_view command) {
  // A quoted path ends in "tovik'" before the subcommand.
  return command.find("tovik notify hook") != std::string_view::npos ||
         command.find("tovik' notify hook") != std::string_view::npos;
}

bool isOurEntry(const OrderedJson& entry) {
  if (!entry.is_object()) return false;
  auto hooks = entry.find("hooks");
  return hooks != entry.end() && hasOurHook(*hooks);
}

OrderedJson withoutOurHooks(const OrderedJson& entries) {
  if (!entries.is_array()) return entries;
  OrderedJson kept = OrderedJson::array();
  for (const auto& entry : entries) {
    if (!isOurEntry(entry)) {
      kept.push_back(entry);
      continue;
    }
    OrderedJson others = OrderedJson::array();
    // isOurEntry has already proven that "hooks" exists and is an array.
    for (const auto& hook : entry["hooks"]) {
      if (!isOurHook(hook)) others.push_back(hook);
    }
    // An entry whose only hooks were ours is dropped whole.
    if (others.empty()) continue;
    // The copy keeps the matcher and any other members of the entry, with only its hooks array
    // shortened.
    OrderedJson rest = entry;
    rest["hooks"] = std::move(others);
    kept.push_back(std::move(rest));
  }
  return kept;
}

OrderedJson makeEntry(const std::string& command, std::optional<std::string_view> matcher) {
  OrderedJson entry = OrderedJson::object();
  if (matcher) entry["matcher"] = std::string(*matcher);
  OrderedJson hook = OrderedJson::object();
  hook["type"] = "command";
  hook["command"] = command;
  entry["hooks"] = OrderedJson::array({std::move(hook)});
  return entry;
}

const OrderedJson* findMember(const OrderedJson& object, std::string_view member) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(member);
  return it == object.end() ? nullptr : &*it;
}

bool hasEntries(const OrderedJson& object, std::string_view member) {
  const OrderedJson* value = findMember(object, member);
  return value != nullptr && value->is_array() && !value->empty();
}

void putOurEntry(OrderedJson& hooks, std::string_view event, OrderedJson entry) {
  const OrderedJson* current = findMember(hooks, event);
  // Our previous entries are removed before the new one is appended at the end, so exactly one of
  // ours remains.
  OrderedJson entries = current != nullptr && current->is_array() ? withoutOurHooks(*current) : OrderedJson::array();
  entries.push_back(std::move(entry));
  hooks[std::string(event)] = std::move(entries);
}

void removeOurEntries(OrderedJson& hooks, std::string_view event) {
  const OrderedJson* current = findMember(hooks, event);
  if (current == nullptr || !current->is_array()) return;
  OrderedJson kept = withoutOurHooks(*current);
  // Erasing the member rather than leaving [] lets hasEntries and the callers' emptiness checks
  // see the event as gone.
  if (kept.empty()) {
    hooks.erase(std::string(event));
  } else {
    hooks[std::string(event)] = std::move(kept);
  }
}

Result<std::optional<std::string>> readIfPresent(const std::string& path) {
  auto text = ReadFile(path);
  if (text) return std::optional<std::string>(std::move(*text));
  struct stat st {};
  // Only ENOENT or ENOTDIR mean "no file"; a file that exists but cannot be read, e.g. for lack of
  // permission, returns the read error.
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return std::optional<std::string>();
  }
  return text.error();
}

// The trailing line feed makes each write end the file with a newline.
std::string serializeDocument(const OrderedJson& document) { return DumpIndented(document) + "\n"; }

}  // namespace tovik::notify::hook_internal
