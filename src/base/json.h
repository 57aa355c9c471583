#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tovik {

using Json = nlohmann::json;
// For files we write or rewrite: keeps key order.
using OrderedJson = nlohmann::ordered_json;

// Parses JSON text; the error carries the parser's own message.
Result<Json> ParseJson(std::string_view text);
Result<OrderedJson> ParseOrderedJson(std::string_view text);

// Two-space indented text without a trailing line break. Invalid UTF-8 is
// replaced rather than thrown.
std::string DumpIndented(const OrderedJson& value);
std::string DumpIndented(const Json& value);
// Compact one-line text.
std::string DumpCompact(const Json& value);
std::string DumpCompact(const OrderedJson& value);

// Typed read of an object member: Errc::kNotFound when missing, an error
// naming the key when of another type.
template <typename T, typename J>
Result<T> GetField(const J& object, std::string_view key) {
  if (!object.is_object()) return Error("json: not an object");
  auto it = object.find(key);
  if (it == object.end()) return Error(fmt::format("json: missing key \"{}\"", key), Errc::kNotFound);
  try {
    return it->template get<T>();
  } catch (const nlohmann::json::exception& e) {
    return Error(fmt::format("json: key \"{}\": {}", key, e.what()));
  }
}

}  // namespace tovik
