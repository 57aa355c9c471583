#pragma once

#include <string>
#include <utility>
#include <vector>

#include "api/context.h"
#include "base/error.h"
#include "base/time.h"

namespace tovik::api {

// An HTTP answer of any status.
struct Response {
  int status = 0;
  std::string status_text;  // code and reason, "404 Not Found"
  std::string body;
};

// Settings of a plain request (no cloud headers, no retries).
struct HttpOptions {
  std::vector<std::pair<std::string, std::string>> headers;
  Duration timeout = std::chrono::seconds(30);  // the whole request, body included
  std::string user_agent = "tovik/1.0";         // some hosts refuse requests without one
  Context context;
};

// A GET of `url` that follows redirects and keeps the body in memory. Fails
// only when no response was obtained (transport error, time limit, context
// ended); any status is a response.
Result<Response> HttpGet(const std::string& url, const HttpOptions& options = {});

// A GET of `url` that follows redirects and streams a 200 body straight into
// `path` (created or truncated, mode 0666 before the umask); the file is
// neither created nor touched for another status. Fails on transport errors
// and when the file cannot be written (that error names the path). The
// returned response has an empty body for status 200.
Result<Response> DownloadToFile(const std::string& url, const std::string& path, const HttpOptions& options = {});

}  // namespace tovik::api
