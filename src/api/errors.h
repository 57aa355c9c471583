#pragma once

#include <string>

#include "api/http.h"
#include "base/error.h"
#include "base/json.h"

namespace tovik::api {

// A failure answer of the cloud, carried by an Error as its detail
// (error.As<api::APIError>()). Also the shape of the cloud's error body.
struct APIError : ErrorDetail {
  std::string code;
  std::string message;
  int status_code = 0;
  Json details = Json::object();  // empty when the cloud sent none

  // "API 错误 [<code>]: <message>", or "API 错误 [<code>]" without a message.
  std::string Text() const;
  // An Error with Text() as its message and a copy of this as its detail.
  Error ToError() const;
};

// The error for a failure response: the body's code, message and details
// when it decodes and names a code, else the default pair for the status.
APIError ParseAPIError(const Response& response);

}  // namespace tovik::api
