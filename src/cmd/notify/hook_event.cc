/*
 * Turns one AI tool's hook call into a desktop notification. The event JSON is decoded into an
 * object; anything unusable becomes an empty object plus a warning. hookText then picks a title
 * and message by tool and event, and prefixes the project name taken from "cwd". handleHookInput
 * sends the result through a local notifier and prints "{}" on success. runHookEvent adds reading
 * all of standard input, or prints help when a flag is missing.
 */
#include "cmd/notify/hook_event.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <iterator>
#include <optional>
#include <sstream>

#include "base/strings.h"
#include "notify/types.h"

namespace tovik::cmd::notify {
namespace {

// Counted in code points, not bytes; a longer message keeps 197 code points plus "...".
constexpr size_t kMessageLimit = 200;

// Length of the UTF-8 sequence at `i`; a malformed byte counts alone.
size_t CodePointLength(std::string_view text, size_t i) {
  // Lead bytes F0–F4 start 4-byte sequences, E0–EF 3-byte ones and C2–DF 2-byte ones. ASCII, stray
  // continuation bytes, C0, C1 and F5–FF count as one byte. For example, "é" is C3 A9 and has
  // length 2.
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length = 1;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = lead <= 0xEF ? 3 : 1;
  } else if (lead >= 0xC2) {
    length = 2;
  }
  // A sequence cut off by the end of the text, or followed by a byte that is not of the form
  // 10xxxxxx, falls back to length 1, so a scan always moves forward.
  if (i + length > text.size()) return 1;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// The parser's message without its "[json.exception...] " tag.
std::string ParseErrorText(const nlohmann::json::exception& e) {
  std::string text = e.what();
  // "[json.exception.parse_error.101] parse error ..." becomes "parse error ..."; a message
  // without the tag or without "] " is kept whole.
  if (text.starts_with("[json.exception.")) {
    if (const auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

// "[tool] message" when the input's details name a tool (even an empty name).
std::string WithToolName(const Json& input, const std::string& message) {
  const Json* details = getMap(input, "details");
  if (details == nullptr) return message;
  const auto it = details->find("tool_name");
  // A tool_name that is present but not a string leaves the message unprefixed; an empty string
  // gives "[] message".
  if (it == details->end() || !it->is_string()) return message;
  return fmt::format("[{}] {}", it->get<std::string>(), message);
}

std::optional<std::string> FirstText(const Json* array) {
  if (array == nullptr) return std::nullopt;
  for (const Json& item : *array) {
    if (item.is_string()) return item.get<std::string>();
  }
  return std::nullopt;
}

HookText CodexText(const std::string& event, const Json& input) {
  if (event != "notification" && event != "complete") return {"Codex: " + event, "Codex 事件"};
  HookText text{"Codex: 任务完成", "Codex 任务已完成"};
  // The last assistant message wins and the first string in input-messages is the fallback. With
  // neither, the default message stays.
  if (const std::string last = getString(input, "last-assistant-message"); !last.empty()) {
    text.message = truncateString(last, kMessageLimit);
  } else if (const auto first = FirstText(getArray(input, "input-messages"))) {
    text.message = "输入: " + truncateString(*first, kMessageLimit);
  }
  return text;
}

HookText ClaudeText(const std::string& event, const Json& input) {
  if (event == "stop") {
    HookText text{"Claude: 任务停止", "Claude 任务已停止"};
    if (const std::string last = getString(input, "last_assistant_message"); !last.empty()) {
      text.message = "最后回复: " + truncateString(last, kMessageLimit);
    } else if (const std::string reason = getString(input, "completion_reason"); !reason.empty()) {
      text.message = "完成原因: " + reason;
    }
    return text;
  }
  if (event == "notification") {
    return {"Claude: " + getString(input, "notification_type"), WithToolName(input, getString(input, "message"))};
  }
  return {"Claude: " + event, "Claude 事件"};
}

HookText GeminiText(const std::string& event, const Json& input) {
  // A SessionEnd hook_event_name in the input counts as the end of a session whatever --event
  // says. A missing reason leaves "原因: " with nothing after it.
  if (event == "stop" || getString(input, "hook_event_name") == "SessionEnd") {
    return {"Gemini: 会话结束", "原因: " + getString(input, "reason")};
  }
  if (event == "notification") {
    return {"Gemini: " + getString(input, "notification_type"), WithToolName(input, getString(input, "message"))};
  }
  return {"Gemini: " + event, "Gemini 事件"};
}

}  // namespace

std::string getString(const Json& object, std::string_view key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

const Json* getMap(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

const Json* getArray(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> pieces;
  // Empty pieces from leading, trailing or doubled slashes are dropped, so "/a//b/" gives ["a",
  // "b"].
  for (std::string& piece : Split(path, '/')) {
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::string extractProjectName(std::string_view cwd) {
  std::vector<std::string> pieces = splitPath(cwd);
  // "/home/u/app/" gives "app"; "/" and "" give "project".
  return pieces.empty() ? "project" : pieces.back();
}

std::string truncateString(std::string_view text, size_t limit) {
  size_t count = 0;
  size_t keep_end = 0;  // byte offset after the first limit-3 code points
  // A limit below 3 keeps no code points, so any longer text becomes just "...".
  const size_t keep = limit >= 3 ? limit - 3 : 0;
  // A single pass counts code points and records the byte offset where code point number `keep`
  // begins. With limit 5 and "abcdefg", keep is 2 and keep_end is set at 'c' (offset 2). The count
  // ends at 7, which is above 5, so the result is "ab...". Text within the limit comes back
  // unchanged.
  for (size_t i = 0; i < text.size(); i += CodePointLength(text, i)) {
    if (count == keep) keep_end = i;
    ++count;
  }
  if (count <= limit) return std::string(text);
  return std::string(text.substr(0, keep_end)) + "...";
}

Json decodeHookInput(std::string_view data, std::ostream& err) {
  // Whitespace-only input counts as no data and prints no warning; a literal null is treated the
  // same way below.
  if (TrimSpace(data).empty()) return Json::object();
  Json value;
  try {
    std::istringstream stream{std::string(data)};
    // Trailing text is not checked, so "{} junk" decodes as an empty object.
    stream >> value;  // reads the first value only
  } catch (const nlohmann::json::exception& e) {
    fmt::print(err, "警告: 无法解析钩子输入数据: {}\n", ParseErrorText(e));
    return Json::object();
  }
  if (value.is_null()) return Json::object();
  if (!value.is_object()) {
    fmt::print(err, "警告: 无法解析钩子输入数据: json: cannot unmarshal {} into an object\n", value.type_name());
    return Json::object();
  }
  return value;
}

HookText hookText(const std::string& tool, const std::string& event, const Json& input) {
  HookText text;
  if (tool == "codex") {
    text = CodexText(event, input);
  } else if (tool == "claude") {
    text = ClaudeText(event, input);
  } else if (tool == "gemini") {
    text = GeminiText(event, input);
  } else {
    text = {fmt::format("{}: {}", tool, event), tool + " 事件"};
  }
  // Applied after the tool branch, so every tool's message gets the prefix. With cwd "/src/app",
  // "Codex 任务已完成" becomes "[app] Codex 任务已完成".
  if (const std::string cwd = getString(input, "cwd"); !cwd.empty()) {
    text.message = fmt::format("[{}] {}", extractProjectName(cwd), text.message);
  }
  return text;
}

Result<void> handleHookInput(const HookEventOptions& options, std::string_view input, const Streams& streams,
                             const tovik::notify::PlatformProbe& probe) {
  // Decoding never fails: bad input only warns on err, and a notification is still shown.
  const Json object = decodeHookInput(input, streams.err);
  const HookText text = hookText(options.tool, options.event, object);
  const tovik::notify::Event event = tovik::notify::NewEvent(options.tool, options.event, text.title, text.message);
  tovik::notify::LocalNotifier notifier = tovik::notify::NewLocalNotifier(probe);
  if (auto shown = notifier.Notify(api::Context::Background(), event); !shown) {
    fmt::print(streams.err, "通知发送失败: {}\n", shown.error().message());
    return shown.error();
  }
  fmt::print(streams.out, "{{}}\n");
  return Ok();
}

Result<void> runHookEvent(const HookEventOptions& options, const Streams& streams, const std::string& help,
                          const tovik::notify::PlatformProbe& probe) {
  if (options.tool.empty() || options.event.empty()) {
    streams.out << help;
    return Ok();
  }
  // Reads standard input until end of stream before decoding, so the call waits until the tool
  // closes its end.
  const std::string input{std::istreambuf_iterator<char>(streams.in), std::istreambuf_iterator<char>()};
  return handleHookInput(options, input, streams, probe);
}

}  // namespace tovik::cmd::notify
