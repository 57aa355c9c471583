/*
 * Shared by the API decoders: ParseObject checks that a body holds a JSON object, and FailureFrom
 * turns a failure answer into an Error.
 */
#include "api/wire.h"

#include "api/errors.h"

namespace tovik::api::internal {

Result<Json> ParseObject(const std::string& body) {
  auto parsed = ParseJson(body);
  if (!parsed) return parsed.error();
  if (parsed->is_null()) return Json::object();
  if (!parsed->is_object()) return Error(fmt::format("json: cannot decode {} into an object", parsed->type_name()));
  return std::move(*parsed);
}

Error FailureFrom(const Response& response) { return ParseAPIError(response).ToError(); }

}  // namespace tovik::api::internal
