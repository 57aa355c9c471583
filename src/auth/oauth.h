#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "api/auth.h"
#include "api/client.h"
#include "api/context.h"
#include "base/error.h"
#include "base/time.h"

namespace tovik::auth {

// The outcome of a login or a refresh.
struct LoginResult {
  std::string token;
  std::string refresh_token;
  Time expires_at;
  Time refresh_expires_at;
  std::optional<api::UserInfo> user;  // always absent after a refresh
};

// Settings of a flow; the defaults are what every command uses.
struct FlowOptions {
  Duration poll_delay = std::chrono::seconds(2);     // when the cloud names no interval
  Duration timeout = std::chrono::minutes(5);        // a whole login, start and polling
  Duration interval_unit = std::chrono::seconds(1);  // one second of the cloud's intervals
  std::ostream* out = nullptr;                       // prompts; standard output when null
  // Waits between polls; false when the context ended first.
  std::function<bool(const api::Context&, Duration)> wait;
  // The browser operations, replaceable for tests.
  std::function<bool()> can_open_browser;
  std::function<Result<void>(const std::string&)> open_browser;
};

// The browser login: ask the cloud to start, show (and open) the approval
// link, poll until approved, and hand back the tokens. Also exchanges a
// refresh token. Keeps no state between calls.
class OAuthFlow {
 public:
  OAuthFlow(std::shared_ptr<api::Client> client, FlowOptions options);

  // StartWithProvider with no provider.
  Result<LoginResult> Start(const api::Context& ctx) const;
  // The whole login under a deadline of `timeout`. Errors: "启动登录失败: ..."
  // and those of WaitForLogin.
  Result<LoginResult> StartWithProvider(const api::Context& ctx, const std::string& provider) const;
  // Prints the prompt and polls until approval; "登录超时" when the context
  // ends first. Poll errors are printed and polling goes on.
  Result<LoginResult> WaitForLogin(const api::Context& ctx, const api::LoginStartResponse& start) const;
  // Exchanges a refresh token; "刷新 token 失败: ..." on failure.
  Result<LoginResult> RefreshToken(const api::Context& ctx, const std::string& refresh_token) const;

  const std::shared_ptr<api::Client>& client() const { return client_; }

 private:
  std::ostream& out() const;

  std::shared_ptr<api::Client> client_;
  api::AuthAPI auth_api_;
  FlowOptions options_;
};

// A flow with the standard settings (2-second polls, 5-minute limit).
std::shared_ptr<OAuthFlow> NewOAuthFlow(std::shared_ptr<api::Client> client, FlowOptions options = {});

// The instant in `text` when it is RFC 3339, else now plus `seconds` when
// above 0, else now plus `default_days` days.
Time parseExpiry(const std::string& text, int64_t seconds, int default_days);

// A remaining time in Chinese: "已过期", "不到 1 分钟", "9 分钟", "2 小时",
// "1 小时 1 分钟".
std::string formatDuration(Duration d);

}  // namespace tovik::auth
