/*
 * Keeps the access token in a shared Config current. OAuthFlowRefresher adapts
 * OAuthFlow::RefreshToken to TokenRefresher. TokenManager reads the tokens under a shared lock and
 * calls the refresher without holding it. It then writes the answer, runs the callback and saves
 * under the exclusive lock. NewTokenManager applies options after construction, so they replace
 * the constructor's defaults.
 */
#include "auth/token.h"

#include <mutex>

#include "base/log.h"
#include "config/loader.h"

namespace tovik::auth {

Result<RefreshResult> OAuthFlowRefresher::RefreshToken(const api::Context& ctx, const std::string& refresh_token) {
  auto result = flow_->RefreshToken(ctx, refresh_token);
  if (!result) return result.error();
  return RefreshResult{
      .token = result->token,
      .refresh_token = result->refresh_token,
      .expires_at = result->expires_at,
      .refresh_expires_at = result->refresh_expires_at,
  };
}

std::shared_ptr<TokenRefresher> NewOAuthFlowRefresher(std::shared_ptr<OAuthFlow> flow) {
  return std::make_shared<OAuthFlowRefresher>(std::move(flow));
}

TokenManager::TokenManager(config::Config& config, std::shared_ptr<TokenRefresher> refresher)
    : config_(config),
      refresher_(std::move(refresher)),
      save_([](const config::Config& c) { return config::Save(c); }),
      lock_(std::make_shared<std::shared_mutex>()) {}

bool TokenManager::IsExpired() const {
  std::shared_lock lock(*lock_);
  return config_.auth.IsExpired();
}

bool TokenManager::NeedsRefresh() const {
  std::shared_lock lock(*lock_);
  const config::AuthInfo& auth = config_.auth;
  // No token or an expired refresh token means no refresh; otherwise the early window or an
  // already expired token makes one due.
  if (auth.token.empty()) return false;
  if (auth.IsRefreshExpired()) return false;
  if (auth.NeedsRefresh()) return true;
  return auth.IsExpired();
}

Result<void> TokenManager::Refresh(const api::Context& ctx) {
  if (!refresher_) return Error("未配置 token 刷新器");
  std::string refresh_token;
  {
    std::shared_lock lock(*lock_);
    if (config_.auth.IsRefreshExpired()) return Error("refresh token 已过期，请重新登录");
    refresh_token = config_.auth.refresh_token;
  }
  auto result = refresher_->RefreshToken(ctx, refresh_token);
  if (!result) return Wrap(result.error(), "刷新 token 失败");

  std::unique_lock lock(*lock_);
  config::AuthInfo& auth = config_.auth;
  auth.token = result->token;
  if (!result->refresh_token.empty()) auth.refresh_token = result->refresh_token;
  auth.expires_at = result->expires_at;
  auth.refresh_expires_at = result->refresh_expires_at;
  auth.token_type = "Bearer";
  // Both run under the exclusive lock: the callback must not take it, and a failed save still
  // returns Ok with the tokens updated in memory.
  if (on_token_refresh_) on_token_refresh_(result->token);
  if (auto saved = save_(config_); !saved) {
    TOVIK_LOG("[token] 持久化配置失败: {}，token 已更新但未保存", saved.error().message());
  }
  return Ok();
}

void TokenManager::ScheduleRefresh(const api::Context& ctx) {
  int failures = 0;
  // Sleeps first, so the first check comes one period after start; Sleep returning false ends the
  // loop.
  while (ctx.Sleep(period_)) {
    bool refresh_expired;
    {
      std::shared_lock lock(*lock_);
      refresh_expired = config_.auth.IsRefreshExpired();
    }
    // An expired refresh token stops the loop here rather than counting as a failure of Refresh.
    if (refresh_expired) {
      TOVIK_LOG("[token] refresh token 已过期，停止自动刷新，请重新登录");
      return;
    }
    if (!NeedsRefresh()) continue;
    auto refreshed = Refresh(ctx);
    if (refreshed) {
      failures = 0;
      continue;
    }
    ++failures;
    TOVIK_LOG("[token] 刷新失败 (连续{}次): {}", failures, refreshed.error().message());
    // Only consecutive failures count; with the one-hour period, 24 of them span about a day.
    if (failures >= kMaxFailures) {
      TOVIK_LOG("[token] 连续刷新失败超过 24 小时，请检查网络或重新登录");
      return;
    }
  }
}

TokenManagerOption WithOnTokenRefresh(TokenManager::Callback callback) {
  return [callback = std::move(callback)](TokenManager& m) { m.on_token_refresh_ = callback; };
}

TokenManagerOption WithRefreshPeriod(Duration period) {
  return [period](TokenManager& m) { m.period_ = period; };
}

TokenManagerOption WithSaver(TokenManager::Saver saver) {
  return [saver = std::move(saver)](TokenManager& m) { m.save_ = saver; };
}

TokenManagerOption WithLock(std::shared_ptr<std::shared_mutex> lock) {
  return [lock = std::move(lock)](TokenManager& m) { m.lock_ = lock; };
}

std::unique_ptr<TokenManager> NewTokenManager(config::Config& config, std::shared_ptr<TokenRefresher> refresher,
                                              const std::vector<TokenManagerOption>& options) {
  auto manager = std::make_unique<TokenManager>(config, std::move(refresher));
  for (const auto& option : options) option(*manager);
  return manager;
}

}  // namespace tovik::auth
