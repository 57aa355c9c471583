#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

// Pieces shared by the Claude Code and Gemini CLI editors, and the quoting of
// the executable path for the places it is written to.
namespace tovik::notify::hook_internal {

// `word` unchanged when the shell would take it literally, else in single quotes.
std::string ShellQuote(std::string_view word);

// The content of a TOML basic string ("..." without the quotes) for `text`.
std::string TomlEscape(std::string_view text);

// True for a hook command line this program writes, quoted path or not.
bool isOurCommand(std::string_view command);

// True for an entry object whose "hooks" array holds a hook object of ours.
bool isOurEntry(const OrderedJson& entry);

// `entries` without our hook objects: an entry left with no hooks is dropped,
// an entry that also runs other programs keeps those. Non-arrays are returned
// unchanged.
OrderedJson withoutOurHooks(const OrderedJson& entries);

// {"matcher": matcher (when given), "hooks": [{"type": "command", "command": command}]}
OrderedJson makeEntry(const std::string& command, std::optional<std::string_view> matcher);

// `member` of `object`, or nullptr when absent or `object` is no object.
const OrderedJson* findMember(const OrderedJson& object, std::string_view member);

// True when `member` of `object` is an array with at least one element.
bool hasEntries(const OrderedJson& object, std::string_view member);

// Puts `entry` into the array `event` of `hooks` as the only entry of ours;
// other programs' entries stay in front of it. A non-array value is replaced.
void putOurEntry(OrderedJson& hooks, std::string_view event, OrderedJson entry);

// Removes our entries from the array `event` of `hooks`, dropping the member
// when nothing is left. Other values are left alone.
void removeOurEntries(OrderedJson& hooks, std::string_view event);

// The file's text, or nullopt when there is no such file. Any other read
// failure is an error: the file is later replaced by a rename, so treating
// an unreadable file as empty would lose it.
Result<std::optional<std::string>> readIfPresent(const std::string& path);

// Two-space indented JSON text with one line feed at the end.
std::string serializeDocument(const OrderedJson& document);

}  // namespace tovik::notify::hook_internal
