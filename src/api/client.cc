/*
 * Sends every cloud request through one path. Each verb method joins the trimmed base URL with its
 * path and hands off to Do, which builds a transfer with JSON headers and the current bearer
 * token, performs it, and retries with randomised back-off from RetryWait. The token is the only
 * state that changes after construction, and token_mu_ guards it.
 */
#include "api/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <random>

#include "api/transfer.h"
#include "build_info.h"

namespace tovik::api {
namespace {

std::string EscapeQuery(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string out = escaped != nullptr ? escaped : "";
  curl_free(escaped);
  return out;
}

}  // namespace

// Full jitter between the lower bound and a cap that doubles per retry.
Duration RetryWait(const RetryPolicy& policy, int retry) {
  // With min 1 s and max 7 s, retries 1 to 4 get caps of 1, 2, 4 and 7 s. Retry 1 returns exactly
  // 1 s because its cap does not exceed the minimum; retry 2 draws uniformly between 1 and 2 s.
  Duration cap = policy.min_wait;
  for (int i = 1; i < retry && cap < policy.max_wait; ++i) cap *= 2;
  cap = std::min(cap, policy.max_wait);
  if (cap <= policy.min_wait) return policy.min_wait;
  // Every caller shares one generator, so this lock serialises the draws.
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  std::uniform_int_distribution<int64_t> pick(policy.min_wait.count(), cap.count());
  return Duration(pick(rng));
}

std::string DefaultBaseURL() { return TOVIK_BUILD_CLOUD_ORIGIN; }

Client::Client(const ClientSettings& settings)
    : base_url_(settings.base_url.empty() ? DefaultBaseURL() : settings.base_url),
      timeout_(settings.timeout.count() > 0 ? settings.timeout : kDefaultTimeout),
      retry_(settings.retry) {
  trimmed_url_ = base_url_;
  while (!trimmed_url_.empty() && trimmed_url_.back() == '/') trimmed_url_.pop_back();
}

std::string Client::Token() const {
  std::lock_guard lock(token_mu_);
  return token_;
}

void Client::SetToken(std::string token) {
  std::lock_guard lock(token_mu_);
  token_ = std::move(token);
}

Result<Response> Client::Get(const Context& ctx, std::string_view path) const {
  return Do(ctx, "GET", trimmed_url_ + std::string(path), std::nullopt);
}

Result<Response> Client::GetWithQuery(const Context& ctx, std::string_view path,
                                      const std::map<std::string, std::string>& parameters) const {
  std::string url = trimmed_url_ + std::string(path);
  // std::map yields parameters in key order. A path that already has a query gets & instead of ?,
  // so /list?x=1 with {b: "c d"} gives /list?x=1&b=c%20d.
  char separator = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : parameters) {
    url += separator;
    url += EscapeQuery(key) + "=" + EscapeQuery(value);
    separator = '&';
  }
  return Do(ctx, "GET", url, std::nullopt);
}

Result<Response> Client::Delete(const Context& ctx, std::string_view path) const {
  return Do(ctx, "DELETE", trimmed_url_ + std::string(path), std::nullopt);
}

Result<Response> Client::Post(const Context& ctx, std::string_view path, const std::optional<OrderedJson>& body) const {
  return Do(ctx, "POST", trimmed_url_ + std::string(path), body);
}

Result<Response> Client::Put(const Context& ctx, std::string_view path, const std::optional<OrderedJson>& body) const {
  return Do(ctx, "PUT", trimmed_url_ + std::string(path), body);
}

Result<Response> Client::Patch(const Context& ctx, std::string_view path,
                               const std::optional<OrderedJson>& body) const {
  return Do(ctx, "PATCH", trimmed_url_ + std::string(path), body);
}

Result<Response> Client::Do(const Context& ctx, const char* method, const std::string& url,
                            const std::optional<OrderedJson>& body) const {
  internal::Transfer transfer;
  transfer.method = method;
  transfer.url = url;
  transfer.timeout = timeout_;
  transfer.user_agent = kUserAgent;
  transfer.headers = {"Content-Type: application/json", "Accept: application/json"};
  {
    std::lock_guard lock(token_mu_);
    if (!token_.empty()) transfer.headers.push_back("Authorization: Bearer " + token_);
  }
  if (body) transfer.body = DumpCompact(*body);

  for (int attempt = 0;; ++attempt) {
    auto response = internal::Perform(transfer, ctx);
    // 4xx answers are final, and a transport error is retried only while the context runs. The
    // default 3 retries allow 4 attempts, and a last 5xx comes back as a response rather than an
    // error.
    bool retryable = response ? response->status >= 500 : !ctx.Done();
    if (!retryable || attempt >= retry_.max_retries) {
      if (!response) return Wrap(std::move(response.error()), "请求失败");
      return response;
    }
    // Sleep returns false only after the context has ended, so Err() holds a value here.
    if (!ctx.Sleep(RetryWait(retry_, attempt + 1))) return Wrap(*ctx.Err(), "请求失败");
  }
}

std::shared_ptr<Client> NewClient(const std::optional<ClientSettings>& settings) {
  return std::make_shared<Client>(settings.value_or(ClientSettings{}));
}

}  // namespace tovik::api
