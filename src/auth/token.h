#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "api/context.h"
#include "auth/oauth.h"
#include "base/error.h"
#include "base/time.h"
#include "config/config.h"

namespace tovik::auth {

// New tokens from a refresh.
struct RefreshResult {
  std::string token;
  std::string refresh_token;  // may be empty: the old one stays valid
  Time expires_at;
  Time refresh_expires_at;
};

// Exchanges a refresh token for new tokens.
class TokenRefresher {
 public:
  virtual ~TokenRefresher() = default;
  virtual Result<RefreshResult> RefreshToken(const api::Context& ctx, const std::string& refresh_token) = 0;
};

// A refresher over a flow's RefreshToken; errors pass through unchanged.
class OAuthFlowRefresher : public TokenRefresher {
 public:
  explicit OAuthFlowRefresher(std::shared_ptr<OAuthFlow> flow) : flow_(std::move(flow)) {}
  Result<RefreshResult> RefreshToken(const api::Context& ctx, const std::string& refresh_token) override;

 private:
  std::shared_ptr<OAuthFlow> flow_;
};

std::shared_ptr<TokenRefresher> NewOAuthFlowRefresher(std::shared_ptr<OAuthFlow> flow);

class TokenManager;
// Adjusts a new manager.
using TokenManagerOption = std::function<void(TokenManager&)>;

// Keeps the stored access token fresh inside the daemon: checks every period
// (an hour), refreshes from 24 hours before expiry, writes the shared Config,
// tells a callback, saves the file; gives up after 24 failures in a row or
// when the refresh token has expired.
class TokenManager {
 public:
  using Callback = std::function<void(const std::string& token)>;
  using Saver = std::function<Result<void>(const config::Config&)>;
  static constexpr int kMaxFailures = 24;

  // `config` is shared and not owned; it must outlive the manager.
  TokenManager(config::Config& config, std::shared_ptr<TokenRefresher> refresher);

  // IsExpired of the stored tokens.
  bool IsExpired() const;
  // Whether a refresh is due now (never without a token or with an expired
  // refresh token).
  bool NeedsRefresh() const;
  // One refresh. Errors: "未配置 token 刷新器", "refresh token 已过期，请重新登录",
  // "刷新 token 失败: ...". A failed save is only logged.
  Result<void> Refresh(const api::Context& ctx);
  // The periodic loop; returns when the context ends, the refresh token has
  // expired or kMaxFailures refreshes in a row failed.
  void ScheduleRefresh(const api::Context& ctx);

  // The lock around the shared Config's tokens and the client's token: the
  // manager holds it exclusively while it updates them (the callback runs
  // under it, so the callback must not take it); readers take it shared.
  const std::shared_ptr<std::shared_mutex>& lock() const { return lock_; }

 private:
  friend TokenManagerOption WithOnTokenRefresh(Callback callback);
  friend TokenManagerOption WithRefreshPeriod(Duration period);
  friend TokenManagerOption WithSaver(Saver saver);
  friend TokenManagerOption WithLock(std::shared_ptr<std::shared_mutex> lock);

  config::Config& config_;
  std::shared_ptr<TokenRefresher> refresher_;
  Callback on_token_refresh_;
  Duration period_ = std::chrono::hours(1);
  Saver save_;
  std::shared_ptr<std::shared_mutex> lock_;
};

// Called with the new access token after every successful refresh.
TokenManagerOption WithOnTokenRefresh(TokenManager::Callback callback);
// How often the loop looks at the expiry (default one hour).
TokenManagerOption WithRefreshPeriod(Duration period);
// How the configuration is saved (default config::Save).
TokenManagerOption WithSaver(TokenManager::Saver saver);
// Shares an existing lock instead of the manager's own.
TokenManagerOption WithLock(std::shared_ptr<std::shared_mutex> lock);

// A manager over `config` with the options applied in order.
std::unique_ptr<TokenManager> NewTokenManager(config::Config& config, std::shared_ptr<TokenRefresher> refresher,
                                              const std::vector<TokenManagerOption>& options = {});

}  // namespace tovik::auth
