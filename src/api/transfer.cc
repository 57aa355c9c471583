/*
 * Runs one HTTP exchange with libcurl for both the cloud client and the plain GETs. Perform
 * configures an easy handle from the Transfer and drives it through a multi handle, so a stop
 * request or the deadline can break into the wait. A shared State links it to the callbacks:
 * OnHeader records the latest status line, and OnBody appends to the body or passes chunks, with
 * that status, to the sink. A context end is reported first, then a sink failure, then curl's own
 * error.
 */
#include "api/transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/strings.h"

namespace tovik::api::internal {
namespace {

// curl_global_init has to run before handles are created; call_once guarantees it runs once even
// across threads.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct State {
  const Transfer* transfer = nullptr;
  Response response;
  std::optional<Error> sink_error;
};

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 418:
      return "I'm a teapot";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<State*>(user);
  std::string_view line(data, size * count);
  // A line such as HTTP/1.1 404 Not Found gives status 404 from the text after the first space and
  // status_text "404 Not Found". HTTP/2 200 has no reason phrase, so StatusText supplies "200 OK".
  if (line.substr(0, 5) == "HTTP/") {
    // "HTTP/1.1 404 Not Found\r\n"; every new status line (redirects,
    // 100 Continue) replaces the previous one.
    std::string text(TrimSpace(line));
    auto first = text.find(' ');
    int status = first == std::string::npos ? 0 : std::atoi(text.c_str() + first + 1);
    std::string reason;
    auto second = first == std::string::npos ? std::string::npos : text.find(' ', first + 1);
    if (second != std::string::npos) reason = TrimSpace(text.substr(second + 1));
    state->response.status = status;
    state->response.status_text = reason.empty() ? StatusText(status) : fmt::format("{} {}", status, reason);
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<State*>(user);
  std::string_view chunk(data, size * count);
  if (!state->transfer->sink) {
    state->response.body.append(chunk);
    return chunk.size();
  }
  auto written = state->transfer->sink(state->response.status, chunk);
  if (!written) {
    // The sink's error is kept so that Perform returns it instead of curl's generic write error.
    state->sink_error = std::move(written.error());
    return 0;  // aborts the transfer
  }
  return chunk.size();
}

bool IsLoopbackURL(const std::string& url) {
  CURLU* handle = curl_url();
  std::string host;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      host = part;
      curl_free(part);
    }
  }
  curl_url_cleanup(handle);
  // A URL that fails to parse leaves host empty and does not count as loopback.
  return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

long ToMillis(Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A CURLOPT_TIMEOUT_MS of zero means no limit, so a deadline that has already passed becomes 1
  // ms rather than 0.
  return static_cast<long>(std::max<int64_t>(ms, 1));
}

}  // namespace

std::string StatusText(int status) {
  auto reason = ReasonPhrase(status);
  // An unlisted status shows the number alone, so 299 gives "299".
  if (reason.empty()) return std::to_string(status);
  return fmt::format("{} {}", status, reason);
}

Result<Response> Perform(const Transfer& transfer, const Context& ctx) {
  // An ended context returns before any handle is created.
  if (auto err = ctx.Err()) return *err;
  GlobalInit();

  CURL* easy = curl_easy_init();
  if (easy == nullptr) return Error("cannot create an HTTP handle");
  State state;
  state.transfer = &transfer;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  Duration timeout = transfer.timeout;
  if (ctx.deadline) {
    // The per-attempt limit shrinks to the time left before the context deadline.
    timeout = std::min<Duration>(timeout, *ctx.deadline - Context::Clock::now());
  }

  curl_slist* headers = nullptr;
  for (const auto& header : transfer.headers) headers = curl_slist_append(headers, header.c_str());
  // Never wait for a 100 Continue before sending a body.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(easy, CURLOPT_URL, transfer.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, ToMillis(timeout));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  // Only HTTP and HTTPS are allowed, for the first URL and for every redirect.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (!transfer.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, transfer.user_agent.c_str());
  if (transfer.follow_redirects) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  }
  // A proxy from the environment never applies to this machine's own addresses.
  if (IsLoopbackURL(transfer.url)) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  if (transfer.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    if (transfer.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, transfer.method.c_str());
    // COPYPOSTFIELDS implies POST, so a POST without a body still sends an empty one. The size is
    // set first so curl copies exactly that many bytes.
    if (transfer.body || transfer.method == "POST") {
      const std::string& body = transfer.body ? *transfer.body : std::string();
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
  }

  CURLM* multi = curl_multi_init();
  curl_multi_add_handle(multi, easy);
  CURLcode code = CURLE_OK;
  std::optional<Error> ended;
  {
    std::atomic<bool> stopped{false};
    // Wakes the poll below at once when the caller gives up.
    std::stop_callback on_stop(ctx.stop, [&] {
      stopped = true;
      curl_multi_wakeup(multi);
    });
    while (true) {
      int running = 0;
      curl_multi_perform(multi, &running);
      if (running == 0) break;
      if (stopped || ctx.Done()) {
        ended = ctx.Err();
        if (!ended) ended = Error("context canceled", Errc::kCancelled);
        break;
      }
      // Each poll waits at most 1 s so the loop can recheck the context; with 250 ms left before
      // the deadline the wait is 251 ms.
      int wait_ms = 1000;
      if (ctx.deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.deadline - Context::Clock::now());
        wait_ms = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 1000));
      }
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE) code = message->data.result;
    }
  }
  // The stop callback is destroyed when the scope above ends, before the multi handle is freed, so
  // it cannot wake a freed handle.
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);

  if (ended) return *ended;
  if (state.sink_error) return *state.sink_error;
  if (code != CURLE_OK) {
    // A curl failure after the context has ended, such as the timeout clamped to its deadline, is
    // reported as the context's error.
    if (auto err = ctx.Err()) return *err;
    std::string reason = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    // The message names the method and URL, and a curl timeout is classed as a passed deadline.
    Errc kind = code == CURLE_OPERATION_TIMEDOUT ? Errc::kDeadlineExceeded : Errc::kGeneric;
    return Error(fmt::format("{} \"{}\": {}", transfer.method, transfer.url, reason), kind);
  }
  return std::move(state.response);
}

}  // namespace tovik::api::internal
