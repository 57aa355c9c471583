/*
 * Tests the auth, user and notify API wrappers, all built on one client that talks to a local fake
 * cloud with millisecond retry waits. Each test registers answers for a route, calls a wrapper,
 * and checks both the decoded result and the exact request body sent, including key names and
 * their order. Login endpoints use camelCase keys, token refresh and push use snake_case, and
 * device update sends every field even when it is empty. Failure cases check the message prefix
 * that shows which step failed: transport, status mapping or decoding.
 */
#include <gtest/gtest.h>

#include "api/auth.h"
#include "api/errors.h"
#include "api/notify.h"
#include "api/user.h"
#include "support/fake_cloud.h"

namespace tovik::api {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::FakeResponse;
using testing::JsonResponse;

class EndpointsTest : public ::testing::Test {
 protected:
  // cloud_ is declared before client_, so it exists when its URL is read here. The three API
  // objects share client_, so a token set on it is sent by all of them.
  EndpointsTest()
      : client_(NewClient(ClientSettings{.base_url = cloud_.url(), .retry = {.min_wait = 1ms, .max_wait = 2ms}})),
        auth_(NewAuthAPI(client_)),
        user_(NewUserAPI(client_)),
        notify_(NewNotifyAPI(client_)) {}

  FakeCloud cloud_;
  std::shared_ptr<Client> client_;
  AuthAPI auth_;
  UserAPI user_;
  NotifyAPI notify_;
};

TEST_F(EndpointsTest, LoginStartSendsAnEmptyObjectAndReadsCamelCase) {
  cloud_.On(
      "POST", "/api/cli/login/start",
      JsonResponse(200, {{"loginId", "L1"}, {"verificationUrl", "https://x/v"}, {"expiresIn", 600}, {"interval", 5}}));
  // With no request given, the body is an empty JSON object, not empty text.
  auto start = auth_.LoginStart({});
  ASSERT_TRUE(start) << start.error().message();
  EXPECT_EQ(start->login_id, "L1");
  EXPECT_EQ(start->verification_url, "https://x/v");
  EXPECT_EQ(start->expires_in, 600);
  EXPECT_EQ(start->interval, 5);
  ASSERT_TRUE(auth_.LoginStart({}, LoginStartRequest{.provider = "github"}));
  auto requests = cloud_.Requests();
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].body, R"({"provider":"github"})");
  // No token has been set, so no Authorization header is sent.
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
}

TEST_F(EndpointsTest, LoginStartFailures) {
  // The three failures each carry their own prefix: unparsable text fails in decoding, a 403 fails
  // by status mapping, and the offline call fails in transport.
  cloud_.On("POST", "/api/cli/login/start", {.status = 200, .body = "not json"});
  auto bad = auth_.LoginStart({});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("解析登录响应失败: ", 0), 0u) << bad.error().message();

  // Registering the same route again replaces the earlier answer, which the loops below also rely
  // on.
  cloud_.On("POST", "/api/cli/login/start", {.status = 403, .body = ""});
  auto refused = auth_.LoginStart({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "API 错误 [HTTP_403]: 禁止访问");

  std::string url = cloud_.url();
  cloud_.Stop();
  auto offline = auth_.LoginStart({});
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().message().rfind("启动登录失败: 请求失败: POST \"" + url, 0), 0u)
      << offline.error().message();
}

TEST_F(EndpointsTest, LoginPollInterpretsStatuses) {
  struct Case {
    std::string name;
    FakeResponse answer;
    std::string want_error;  // prefix; empty for a response
    std::string want_status;
    std::string want_code;
    std::string want_token;
  };
  // Traced from the cases: an access token wins over any code, so SLOW_DOWN with a token still
  // yields the token; 429 maps to SLOW_DOWN and 202 to pending; 410 or LOGIN_EXPIRED is an error;
  // an unknown code is passed through. A 400 or 401 becomes an API error, while a 500 with HTML
  // fails in decoding.
  const std::vector<Case> cases = {
      {"202 empty object", {.status = 202, .body = "{}"}, "", "pending", "", ""},
      {"200 pending without token", {.status = 200, .body = R"({"status":"pending"})"}, "", "pending", "", ""},
      {"200 LOGIN_PENDING code",
       {.status = 200, .body = R"({"code":"LOGIN_PENDING"})"},
       "",
       "pending",
       "LOGIN_PENDING",
       ""},
      {"200 token wins over code",
       {.status = 200, .body = R"({"code":"SLOW_DOWN","accessToken":"at"})"},
       "",
       "",
       "SLOW_DOWN",
       "at"},
      {"429 empty object", {.status = 429, .body = "{}"}, "", "", "SLOW_DOWN", ""},
      {"200 SLOW_DOWN code", {.status = 200, .body = R"({"code":"SLOW_DOWN"})"}, "", "", "SLOW_DOWN", ""},
      {"410", {.status = 410, .body = "{}"}, "验证码已过期", "", "", ""},
      {"200 LOGIN_EXPIRED code", {.status = 200, .body = R"({"code":"LOGIN_EXPIRED"})"}, "验证码已过期", "", "", ""},
      {"201 token is not approval", {.status = 201, .body = R"({"accessToken":"at"})"}, "", "", "", "at"},
      {"200 other code", {.status = 200, .body = R"({"code":"ODD"})"}, "", "", "ODD", ""},
      {"500 html", {.status = 500, .body = "<html>x</html>"}, "解析轮询响应失败: ", "", "", ""},
      {"200 empty body", {.status = 200, .body = ""}, "解析轮询响应失败: ", "", "", ""},
      {"400 with code",
       {.status = 400, .body = R"({"code":"BAD_LOGIN","message":"无效"})"},
       "API 错误 [BAD_LOGIN]: 无效",
       "",
       "",
       ""},
      {"401 empty object", {.status = 401, .body = "{}"}, "API 错误 [UNAUTHORIZED]: 未授权访问", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.On("POST", "/api/cli/login/poll", c.answer);
    auto poll = auth_.LoginPoll({}, "L1");
    // Error cases check only a prefix, because decoding errors end with the parser's own text.
    if (!c.want_error.empty()) {
      ASSERT_FALSE(poll);
      EXPECT_EQ(poll.error().message().rfind(c.want_error, 0), 0u) << poll.error().message();
      continue;
    }
    ASSERT_TRUE(poll) << poll.error().message();
    EXPECT_EQ(poll->status, c.want_status);
    EXPECT_EQ(poll->code, c.want_code);
    EXPECT_EQ(poll->access_token, c.want_token);
  }
  // The login ID goes out under the camelCase key loginId.
  EXPECT_EQ(cloud_.Requests("POST", "/api/cli/login/poll")[0].body, R"({"loginId":"L1"})");
}

TEST_F(EndpointsTest, LoginPollDecodesAnApproval) {
  cloud_.On("POST", "/api/cli/login/poll",
            JsonResponse(200, {{"accessToken", "at"},
                               {"refreshToken", "rt"},
                               {"tokenType", "Bearer"},
                               {"expiresIn", 3600},
                               {"expiresAt", "2030-01-02T03:04:05Z"},
                               {"refreshExpiresIn", 7200},
                               {"refreshExpiresAt", "2030-02-02T03:04:05Z"},
                               {"user", {{"id", "u1"}, {"email", "a@b.c"}, {"username", "ann"}}},
                               {"interval", 3}}));
  auto poll = auth_.LoginPoll({}, "L1");
  ASSERT_TRUE(poll) << poll.error().message();
  // A returned access token makes the poll approved and not pending.
  EXPECT_TRUE(poll->IsApproved());
  EXPECT_FALSE(poll->IsPending());
  EXPECT_EQ(poll->refresh_token, "rt");
  EXPECT_EQ(poll->token_type, "Bearer");
  EXPECT_EQ(poll->expires_in, 3600);
  EXPECT_EQ(poll->expires_at, "2030-01-02T03:04:05Z");
  EXPECT_EQ(poll->refresh_expires_in, 7200);
  EXPECT_EQ(poll->refresh_expires_at, "2030-02-02T03:04:05Z");
  ASSERT_TRUE(poll->user.has_value());
  EXPECT_EQ(*poll->user, (UserInfo{"u1", "a@b.c", "ann"}));
  EXPECT_EQ(poll->interval, 3);
}

TEST_F(EndpointsTest, RefreshTokenUsesSnakeCaseEnvelope) {
  cloud_.On("POST", "/api/auth/refresh",
            JsonResponse(200, {{"success", true},
                               {"data",
                                {{"token", "t2"},
                                 {"refresh_token", "r2"},
                                 {"token_type", "Bearer"},
                                 {"expires_in", 86400},
                                 {"expires_at", "2030-01-01T00:00:00Z"},
                                 {"refresh_expires_at", "2030-06-01T00:00:00Z"},
                                 {"refresh_expires_in", 999}}}}));
  // The refresh call carries the current bearer token as well as the refresh token in the body.
  client_->SetToken("t1");
  auto refreshed = auth_.RefreshToken({}, "r1");
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  EXPECT_EQ(refreshed->token, "t2");
  EXPECT_EQ(refreshed->refresh_token, "r2");
  EXPECT_EQ(refreshed->expires_in, 86400);
  EXPECT_EQ(refreshed->refresh_expires_at, "2030-06-01T00:00:00Z");
  EXPECT_EQ(refreshed->refresh_expires_in, 999);
  auto request = cloud_.Requests()[0];
  EXPECT_EQ(request.body, R"({"refresh_token":"r1"})");
  EXPECT_EQ(request.Header("Authorization"), "Bearer t1");
}

TEST_F(EndpointsTest, RefreshTokenFailures) {
  struct Case {
    FakeResponse answer;
    std::string want;
  };
  // A success=false envelope becomes an error with its message; a body that is not an object, or a
  // field of the wrong type, is a decoding error.
  const std::vector<Case> cases = {
      {JsonResponse(200, {{"success", false}, {"code", "EXPIRED"}, {"message", "x"}}), "刷新 token 失败: x"},
      {JsonResponse(401, {{"code", "REFRESH_INVALID"}, {"message", "无效"}}), "API 错误 [REFRESH_INVALID]: 无效"},
      {{.status = 200, .body = "[]"}, "解析刷新响应失败: "},
      {JsonResponse(200, {{"success", true}, {"data", {{"token", 5}}}}), "解析刷新响应失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body);
    cloud_.On("POST", "/api/auth/refresh", c.answer);
    auto refreshed = auth_.RefreshToken({}, "r1");
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().message().rfind(c.want, 0), 0u) << refreshed.error().message();
  }
}

TEST_F(EndpointsTest, LogoutAndUserInfo) {
  cloud_.On("POST", "/api/auth/logout", {.status = 204, .body = ""});
  ASSERT_TRUE(auth_.Logout({}));
  // Logout sends no body at all, not even an empty object.
  EXPECT_EQ(cloud_.Requests("POST", "/api/auth/logout")[0].body, "");

  cloud_.On("GET", "/api/auth/me", JsonResponse(200, {{"user", {{"id", "u"}, {"email", "e"}, {"username", "n"}}}}));
  auto me = auth_.GetUserInfo({});
  ASSERT_TRUE(me) << me.error().message();
  ASSERT_TRUE(me->has_value());
  EXPECT_EQ((*me)->email, "e");

  // A null user decodes to an empty optional rather than an error.
  cloud_.On("GET", "/api/auth/me", JsonResponse(200, {{"user", nullptr}}));
  me = auth_.GetUserInfo({});
  ASSERT_TRUE(me);
  EXPECT_FALSE(me->has_value());

  cloud_.On("GET", "/api/auth/me", {.status = 200, .body = "oops"});
  me = auth_.GetUserInfo({});
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().message().rfind("解析用户信息失败: ", 0), 0u);
}

TEST_F(EndpointsTest, DeviceUpdateSendsEveryKeyInCamelCase) {
  // ssh_username is empty yet is still sent, so every key appears in the body.
  UpdateDeviceInfoRequest request{.device_id = "d1",
                                  .tailscale_ip = "100.64.0.1",
                                  .hostname = "box",
                                  .platform = "linux",
                                  .arch = "amd64",
                                  .os_version = "Debian 12",
                                  .username = "ann",
                                  .ssh_port = 22,
                                  .ssh_username = ""};
  cloud_.On("PUT", "/api/user/device", {.status = 204, .body = ""});
  ASSERT_TRUE(user_.UpdateDeviceInfo({}, request));
  EXPECT_EQ(cloud_.Requests()[0].body,
            R"({"deviceId":"d1","tailscaleIp":"100.64.0.1","hostname":"box","platform":"linux","arch":"amd64",)"
            R"("osVersion":"Debian 12","username":"ann","sshPort":22,"sshUsername":""})");
  // The same 204 with no body satisfies UpdateDeviceInfo but fails the WithResult variant, which
  // must decode a body.
  auto with_result = user_.UpdateDeviceInfoWithResult({}, request);
  ASSERT_FALSE(with_result);
  EXPECT_EQ(with_result.error().message().rfind("解析响应失败: ", 0), 0u);

  cloud_.On("PUT", "/api/user/device",
            JsonResponse(
                200, {{"success", true},
                      {"data", {{"deviceId", "d1"}, {"isNewDevice", true}, {"deviceCount", 2}, {"updatedAt", "t"}}}}));
  with_result = user_.UpdateDeviceInfoWithResult({}, request);
  ASSERT_TRUE(with_result) << with_result.error().message();
  EXPECT_TRUE(with_result->success);
  EXPECT_EQ(with_result->data.device_id, "d1");
  EXPECT_TRUE(with_result->data.is_new_device);
  EXPECT_EQ(with_result->data.device_count, 2);
  EXPECT_EQ(with_result->data.updated_at, "t");

  // A 404 with no body maps to DEVICE_NOT_FOUND.
  cloud_.On("PUT", "/api/user/device", {.status = 404, .body = ""});
  auto missing = user_.UpdateDeviceInfo({}, request);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "API 错误 [DEVICE_NOT_FOUND]: 资源不存在");
}

TEST_F(EndpointsTest, ClearAllDevices) {
  // Any successful answer is accepted, even a body that is not JSON.
  cloud_.On("DELETE", "/api/user/devices", {.status = 200, .body = "whatever"});
  ASSERT_TRUE(user_.ClearAllDevices({}));
  cloud_.On("DELETE", "/api/user/devices", {.status = 401, .body = ""});
  auto refused = user_.ClearAllDevices({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "API 错误 [UNAUTHORIZED]: 未授权访问");
  // The API error stays reachable from the returned Error, together with its status code.
  ASSERT_NE(refused.error().As<APIError>(), nullptr);
  EXPECT_EQ(refused.error().As<APIError>()->status_code, 401);
}

TEST_F(EndpointsTest, PushUsesSnakeCaseAndKeepsUnsuccessfulAnswers) {
  // success=false in a 200 answer comes back as data, not as an error.
  cloud_.On(
      "POST", "/api/notify/push",
      JsonResponse(
          200, {{"success", false}, {"delivered", false}, {"timestamp", 1700000000123LL}, {"message", "no device"}}));
  // The wrapper puts type code_notify ahead of the given fields, and request_id is left out while
  // it is unset.
  PushNotifyRequest request{.tool = "claude", .event = "stop", .title = "T", .message = "M"};
  auto pushed = notify_.Push({}, request);
  ASSERT_TRUE(pushed) << pushed.error().message();
  EXPECT_FALSE(pushed->success);
  // The timestamp is larger than 32 bits can hold, so it must be decoded as a 64-bit value.
  EXPECT_EQ(pushed->timestamp, 1700000000123LL);
  EXPECT_EQ(pushed->message, "no device");
  EXPECT_EQ(cloud_.Requests()[0].body,
            R"({"type":"code_notify","tool":"claude","event":"stop","title":"T","message":"M"})");

  request.request_id = "req-1";
  cloud_.On("POST", "/api/notify/push", JsonResponse(200, {{"success", true}, {"eventId", "e1"}, {"delivered", true}}));
  pushed = notify_.Push({}, request);
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->event_id, "e1");
  // Once set, request_id is sent under that snake_case key.
  EXPECT_EQ(cloud_.Requests()[1].JsonBody()["request_id"], "req-1");

  // An empty 200 body cannot be decoded, so Push fails.
  cloud_.On("POST", "/api/notify/push", {.status = 200, .body = ""});
  pushed = notify_.Push({}, request);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().message().rfind("解析推送响应失败: ", 0), 0u);
}

}  // namespace
}  // namespace tovik::api
