#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cmd/command.h"
#include "notify/local.h"

namespace tovik::cmd::notify {

// The flags of `tovik notify hook`.
struct HookEventOptions {
  std::string tool;   // "claude", "codex", "gemini" or any other word
  std::string event;  // "stop", "notification", "complete", ...
};

// Title and message of one hook notification.
struct HookText {
  std::string title;
  std::string message;
  bool operator==(const HookText&) const = default;
};

// Handles one hook call of an AI tool: reads its event JSON from standard
// input, shows a desktop notification and prints "{}". Without tool or event
// prints `help` and reads nothing. Fails when the notification fails.
Result<void> runHookEvent(const HookEventOptions& options, const Streams& streams, const std::string& help,
                          const tovik::notify::PlatformProbe& probe = {});

// The same with the event JSON given as text (Codex passes it as an
// argument); standard input is not read.
Result<void> handleHookInput(const HookEventOptions& options, std::string_view input, const Streams& streams,
                             const tovik::notify::PlatformProbe& probe = {});

// The input object of a hook call: empty for empty input or null; for
// anything else that is not a JSON object a warning goes to `err`. Text after
// the first JSON value is ignored.
Json decodeHookInput(std::string_view data, std::ostream& err);

// Title and message for a tool and event, the message prefixed with the
// project of "cwd" when the input names one.
HookText hookText(const std::string& tool, const std::string& event, const Json& input);

// The last non-empty piece of a "/" separated path, or "project".
std::string extractProjectName(std::string_view cwd);
// The non-empty pieces between "/" characters, in order.
std::vector<std::string> splitPath(std::string_view path);
// At most `limit` code points: longer texts keep limit-3 of them plus "...".
std::string truncateString(std::string_view text, size_t limit);

// Typed reads of an object's member; another type counts as absent.
std::string getString(const Json& object, std::string_view key);
const Json* getMap(const Json& object, std::string_view key);
const Json* getArray(const Json& object, std::string_view key);

}  // namespace tovik::cmd::notify
