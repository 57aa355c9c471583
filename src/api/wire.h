#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "api/http.h"
#include "base/error.h"
#include "base/json.h"

namespace tovik::api::internal {

// Reads an optional member the way the cloud's records are decoded: a missing
// or null member leaves `out` as it is, a member of another type is an error.
template <typename T>
Result<void> ReadField(const Json& object, std::string_view key, T& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Ok();
  auto mismatch = [&](const char* wanted) {
    return Error(fmt::format("json: key \"{}\": type must be {}, but is {}", key, wanted, it->type_name()));
  };
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return mismatch("string");
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return mismatch("boolean");
  } else if constexpr (std::is_integral_v<T>) {
    if (!it->is_number_integer()) return mismatch("an integer");
  } else if constexpr (std::is_same_v<T, Json>) {
    // any JSON value
  } else {
    static_assert(sizeof(T) == 0, "unsupported field type");
  }
  out = it->template get<T>();
  return Ok();
}

// The body parsed as a JSON object; `null` reads as an empty object.
Result<Json> ParseObject(const std::string& body);

// The body of a failure answer as an error (status 400 and above).
Error FailureFrom(const Response& response);

}  // namespace tovik::api::internal
