/*
 * Wraps nlohmann::json parsing and dumping. Parse errors come back as an Error carrying the
 * library's message instead of an exception, and dumping does not throw on invalid UTF-8.
 */
#include "base/json.h"

namespace tovik {
namespace {

template <typename J>
Result<J> Parse(std::string_view text) {
  try {
    return J::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
}

template <typename J>
std::string Dump(const J& value, int indent) {
  // An indent of -1 gives the one-line form, and non-ASCII characters are written as they are
  // rather than escaped.
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<Json> ParseJson(std::string_view text) { return Parse<Json>(text); }
Result<OrderedJson> ParseOrderedJson(std::string_view text) { return Parse<OrderedJson>(text); }
std::string DumpIndented(const OrderedJson& value) { return Dump(value, 2); }
std::string DumpIndented(const Json& value) { return Dump(value, 2); }
std::string DumpCompact(const Json& value) { return Dump(value, -1); }
std::string DumpCompact(const OrderedJson& value) { return Dump(value, -1); }

}  // namespace tovik
