/*
 * Maps the login, polling, token refresh, logout and account calls onto cloud requests and decodes
 * their JSON answers into the records of auth.h. Each AuthAPI method sends through the shared
 * Client, which already retries transport errors and statuses of 500 and above. A transport
 * failure becomes a wrapped error, a failure status becomes the API error from
 * internal::FailureFrom, and a body that is not an object or has mistyped fields becomes a wrapped
 * decode error. LoginPoll decodes the body before it looks at the status, because pending,
 * slow-down and expired answers are recognised by either one.
 */
#include "api/auth.h"

#include "api/wire.h"

namespace tovik::api {

using internal::ReadField;

OrderedJson ToJson(const LoginStartRequest& request) {
  OrderedJson json = OrderedJson::object();
  // Leaving provider out when it is empty means the default request, which LoginStart sends for
  // nullopt, goes out as the body {}.
  if (!request.provider.empty()) json["provider"] = request.provider;
  return json;
}

Result<UserInfo> UserInfoFromJson(const Json& json) {
  if (!json.is_object()) return Error(fmt::format("json: cannot decode {} into an object", json.type_name()));
  UserInfo user;
  // All three ReadField calls run while the braced list is built, before any result is checked, so
  // the error returned is the first failure in key order: id, then email, then username.
  for (auto r : {ReadField(json, "id", user.id), ReadField(json, "email", user.email),
                 ReadField(json, "username", user.username)}) {
    if (!r) return r.error();
  }
  return user;
}

Result<LoginStartResponse> LoginStartResponseFromJson(const Json& json) {
  LoginStartResponse out;
  for (auto r : {ReadField(json, "loginId", out.login_id), ReadField(json, "verificationUrl", out.verification_url),
                 ReadField(json, "expiresIn", out.expires_in), ReadField(json, "interval", out.interval)}) {
    if (!r) return r.error();
  }
  return out;
}

Result<LoginPollResponse> LoginPollResponseFromJson(const Json& json) {
  LoginPollResponse out;
  for (auto r :
       {ReadField(json, "status", out.status), ReadField(json, "code", out.code),
        ReadField(json, "accessToken", out.access_token), ReadField(json, "refreshToken", out.refresh_token),
        ReadField(json, "tokenType", out.token_type), ReadField(json, "expiresIn", out.expires_in),
        ReadField(json, "expiresAt", out.expires_at), ReadField(json, "refreshExpiresIn", out.refresh_expires_in),
        ReadField(json, "refreshExpiresAt", out.refresh_expires_at), ReadField(json, "interval", out.interval)}) {
    if (!r) return r.error();
  }
  // An absent or null user leaves out.user as nullopt. A present one must decode, and its error
  // gains the key as a prefix.
  if (auto it = json.find("user"); it != json.end() && !it->is_null()) {
    auto user = UserInfoFromJson(*it);
    if (!user) return Wrap(user.error(), "json: key \"user\"");
    out.user = std::move(*user);
  }
  return out;
}

Result<RefreshTokenResponse> RefreshTokenResponseFromJson(const Json& json) {
  if (!json.is_object()) return Error(fmt::format("json: cannot decode {} into an object", json.type_name()));
  RefreshTokenResponse out;
  for (auto r :
       {ReadField(json, "token", out.token), ReadField(json, "refresh_token", out.refresh_token),
        ReadField(json, "token_type", out.token_type), ReadField(json, "expires_in", out.expires_in),
        ReadField(json, "expires_at", out.expires_at), ReadField(json, "refresh_expires_at", out.refresh_expires_at),
        ReadField(json, "refresh_expires_in", out.refresh_expires_in)}) {
    if (!r) return r.error();
  }
  return out;
}

Result<LoginStartResponse> AuthAPI::LoginStart(const Context& ctx,
                                               const std::optional<LoginStartRequest>& request) const {
  auto response = client_->Post(ctx, "/api/cli/login/start", ToJson(request.value_or(LoginStartRequest{})));
  if (!response) return Wrap(response.error(), "启动登录失败");
  // The body is parsed only for a status below 400; a failure status returns the API error that
  // FailureFrom builds from its body.
  if (response->status >= 400) return internal::FailureFrom(*response);
  auto json = internal::ParseObject(response->body);
  if (!json) return Wrap(json.error(), "解析登录响应失败");
  auto out = LoginStartResponseFromJson(*json);
  if (!out) return Wrap(out.error(), "解析登录响应失败");
  return out;
}

Result<LoginPollResponse> AuthAPI::LoginPoll(const Context& ctx, const std::string& login_id) const {
  auto response = client_->Post(ctx, "/api/cli/login/poll", OrderedJson{{"loginId", login_id}});
  if (!response) return Wrap(response.error(), "轮询登录状态失败");
  // Decoding comes before the status checks, so a poll answer whose body is not a JSON object
  // returns a decode error even when its status is a failure.
  auto json = internal::ParseObject(response->body);
  if (!json) return Wrap(json.error(), "解析轮询响应失败");
  auto decoded = LoginPollResponseFromJson(*json);
  if (!decoded) return Wrap(decoded.error(), "解析轮询响应失败");
  LoginPollResponse out = std::move(*decoded);
  int status = response->status;
  // The first matching case decides, in this order: a 200 with a token is approval; then 202 or a
  // pending marker; then 429 or SLOW_DOWN; then 410 or LOGIN_EXPIRED. For example, a 202 whose
  // body has status "waiting" comes back with status "pending", so IsPending() holds.
  if (status == 200 && !out.access_token.empty()) return out;
  if (status == 202 || out.status == "pending" || out.code == "LOGIN_PENDING") {
    out.status = "pending";
    return out;
  }
  if (status == 429 || out.code == "SLOW_DOWN") {
    // Setting the code lets IsSlowDown() hold even when only the 429 status signalled it.
    out.code = "SLOW_DOWN";
    return out;
  }
  if (status == 410 || out.code == "LOGIN_EXPIRED") return Error("验证码已过期");
  // A status below 400 that matches none of the cases, such as a 200 without a token, is returned
  // as decoded for the caller to inspect.
  if (status < 400) return out;
  return internal::FailureFrom(*response);
}

Result<RefreshTokenResponse> AuthAPI::RefreshToken(const Context& ctx, const std::string& refresh_token) const {
  auto response = client_->Post(ctx, "/api/auth/refresh", OrderedJson{{"refresh_token", refresh_token}});
  if (!response) return Wrap(response.error(), "刷新 token 失败");
  if (response->status >= 400) return internal::FailureFrom(*response);
  auto json = internal::ParseObject(response->body);
  if (!json) return Wrap(json.error(), "解析刷新响应失败");
  // The refresh answer is an envelope of success, message and data; the tokens are decoded from
  // data only once success is true.
  bool success = false;
  std::string message;
  Json data = Json::object();
  for (auto r : {internal::ReadField(*json, "success", success), internal::ReadField(*json, "message", message),
                 internal::ReadField(*json, "data", data)}) {
    if (!r) return Wrap(r.error(), "解析刷新响应失败");
  }
  // A refusal reported inside a 2xx answer becomes an error carrying the cloud's message.
  if (!success) return Errorf("刷新 token 失败: {}", message);
  auto out = RefreshTokenResponseFromJson(data);
  if (!out) return Wrap(out.error(), "解析刷新响应失败");
  return out;
}

Result<void> AuthAPI::Logout(const Context& ctx) const {
  auto response = client_->Post(ctx, "/api/auth/logout");
  if (!response) return Wrap(response.error(), "登出失败");
  if (response->status >= 400) return internal::FailureFrom(*response);
  return Ok();
}

Result<std::optional<UserInfo>> AuthAPI::GetUserInfo(const Context& ctx) const {
  auto response = client_->Get(ctx, "/api/auth/me");
  if (!response) return Wrap(response.error(), "获取用户信息失败");
  if (response->status >= 400) return internal::FailureFrom(*response);
  auto json = internal::ParseObject(response->body);
  if (!json) return Wrap(json.error(), "解析用户信息失败");
  auto it = json->find("user");
  // A missing or null user is a successful empty answer, not an error.
  if (it == json->end() || it->is_null()) return std::optional<UserInfo>();
  auto user = UserInfoFromJson(*it);
  if (!user) return Wrap(user.error(), "解析用户信息失败");
  return std::optional<UserInfo>(std::move(*user));
}

AuthAPI NewAuthAPI(std::shared_ptr<Client> client) { return AuthAPI(std::move(client)); }

}  // namespace tovik::api
