#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/client.h"
#include "api/context.h"
#include "base/error.h"
#include "base/json.h"

namespace tovik::api {

// The cloud's account record.
struct UserInfo {
  std::string id;
  std::string email;
  std::string username;
  bool operator==(const UserInfo&) const = default;
};

// Body of a login start; the provider is left out when empty.
struct LoginStartRequest {
  std::string provider;
};

struct LoginStartResponse {
  std::string login_id;          // loginId
  std::string verification_url;  // verificationUrl
  int64_t expires_in = 0;        // expiresIn, seconds
  int64_t interval = 0;          // seconds; 0: the client's own
};

// A poll answer; every member may be absent.
struct LoginPollResponse {
  std::string status;
  std::string code;
  std::string access_token;
  std::string refresh_token;
  std::string token_type;
  int64_t expires_in = 0;
  std::string expires_at;  // RFC 3339
  int64_t refresh_expires_in = 0;
  std::string refresh_expires_at;  // RFC 3339
  std::optional<UserInfo> user;
  int64_t interval = 0;

  bool IsPending() const { return status == "pending" || code == "LOGIN_PENDING"; }
  bool IsApproved() const { return !access_token.empty(); }
  bool IsSlowDown() const { return code == "SLOW_DOWN"; }
  bool IsExpired() const { return code == "LOGIN_EXPIRED"; }
};

// The new tokens of a refresh (snake_case on the wire).
struct RefreshTokenResponse {
  std::string token;
  std::string refresh_token;  // "" keeps the old one valid
  std::string token_type;
  int64_t expires_in = 0;
  std::string expires_at;
  std::string refresh_expires_at;
  int64_t refresh_expires_in = 0;
};

// Login, polling, token refresh and account queries.
class AuthAPI {
 public:
  explicit AuthAPI(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  // POST /api/cli/login/start. Errors: "启动登录失败: ..." (no response),
  // the API error (status >= 400), "解析登录响应失败: ..." (bad body).
  Result<LoginStartResponse> LoginStart(const Context& ctx, const std::optional<LoginStartRequest>& request = {}) const;
  // POST /api/cli/login/poll. Pending and slow-down answers are responses;
  // an expired login is the error "验证码已过期".
  Result<LoginPollResponse> LoginPoll(const Context& ctx, const std::string& login_id) const;
  // POST /api/auth/refresh; a refused refresh is "刷新 token 失败: <message>".
  Result<RefreshTokenResponse> RefreshToken(const Context& ctx, const std::string& refresh_token) const;
  // POST /api/auth/logout.
  Result<void> Logout(const Context& ctx) const;
  // GET /api/auth/me; nullopt when the cloud names no user.
  Result<std::optional<UserInfo>> GetUserInfo(const Context& ctx) const;

 private:
  std::shared_ptr<Client> client_;
};

AuthAPI NewAuthAPI(std::shared_ptr<Client> client);

// Wire forms, for tests and for callers that log records.
OrderedJson ToJson(const LoginStartRequest& request);
Result<UserInfo> UserInfoFromJson(const Json& json);
Result<LoginStartResponse> LoginStartResponseFromJson(const Json& json);
Result<LoginPollResponse> LoginPollResponseFromJson(const Json& json);
Result<RefreshTokenResponse> RefreshTokenResponseFromJson(const Json& json);

}  // namespace tovik::api
