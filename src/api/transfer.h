#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/context.h"
#include "api/http.h"
#include "base/error.h"
#include "base/time.h"

namespace tovik::api::internal {

// One HTTP exchange over libcurl. Only the files of this folder use it.
struct Transfer {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
  std::string user_agent;
  Duration timeout = std::chrono::seconds(30);
  bool follow_redirects = false;
  // Receives the body of the final response in pieces together with its
  // status; an error aborts the exchange and is returned as is. Without a
  // sink the body is collected into Response::body.
  std::function<Result<void>(int status, std::string_view chunk)> sink;
};

// Runs the exchange once. The context ends it at once (its error is
// returned); a transport failure reads `<METHOD> "<url>": <reason>`.
Result<Response> Perform(const Transfer& transfer, const Context& ctx);

// "404 Not Found" style text for a status without a reason phrase.
std::string StatusText(int status);

}  // namespace tovik::api::internal
