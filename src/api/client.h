#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/context.h"
#include "api/http.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace tovik::api {

inline constexpr Duration kDefaultTimeout = std::chrono::seconds(30);
inline constexpr const char* kUserAgent = "tovik/1.0";

// The cloud's built-in HTTPS origin, fixed at build time.
std::string DefaultBaseURL();

// When and how often a failed attempt is tried again.
struct RetryPolicy {
  int max_retries = 3;                          // after the first attempt
  Duration min_wait = std::chrono::seconds(1);  // randomised, growing back-off bounds
  Duration max_wait = std::chrono::seconds(7);
};

// The wait before retry number `retry` (1 for the first): random, at least
// min_wait, at most min_wait doubled per earlier retry and never above max_wait.
Duration RetryWait(const RetryPolicy& policy, int retry);

// Construction settings; empty or zero fields select the defaults.
struct ClientSettings {
  std::string base_url;
  Duration timeout{0};  // per attempt
  RetryPolicy retry;
};

// The cloud HTTP client: base URL, common headers, per-attempt time limit,
// retries of transport errors and statuses >= 500, and the bearer token.
// Safe to share between threads; only the token changes after construction.
class Client {
 public:
  explicit Client(const ClientSettings& settings);

  // The base URL as given (not trimmed), for building web links.
  const std::string& BaseURL() const { return base_url_; }
  // The current access token ("" when none).
  std::string Token() const;
  // Replaces the token atomically; "" stops sending Authorization.
  void SetToken(std::string token);

  // Each returns the response whatever its status, or "请求失败: <cause>" when
  // no response was obtained after every attempt or the context ended.
  // `path` begins with "/".
  Result<Response> Get(const Context& ctx, std::string_view path) const;
  Result<Response> GetWithQuery(const Context& ctx, std::string_view path,
                                const std::map<std::string, std::string>& parameters) const;
  Result<Response> Delete(const Context& ctx, std::string_view path) const;
  // The body is sent as JSON; nullopt sends no body.
  Result<Response> Post(const Context& ctx, std::string_view path,
                        const std::optional<OrderedJson>& body = std::nullopt) const;
  Result<Response> Put(const Context& ctx, std::string_view path,
                       const std::optional<OrderedJson>& body = std::nullopt) const;
  Result<Response> Patch(const Context& ctx, std::string_view path,
                         const std::optional<OrderedJson>& body = std::nullopt) const;

 private:
  Result<Response> Do(const Context& ctx, const char* method, const std::string& url,
                      const std::optional<OrderedJson>& body) const;

  std::string base_url_;
  std::string trimmed_url_;
  Duration timeout_;
  RetryPolicy retry_;
  mutable std::mutex token_mu_;
  std::string token_;
};

// A client with the given settings, or with every default when none.
std::shared_ptr<Client> NewClient(const std::optional<ClientSettings>& settings = std::nullopt);

}  // namespace tovik::api
