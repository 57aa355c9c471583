/*
 * Tests the API client against a local fake cloud server. It covers base URL handling, the common
 * headers and the bearer token, each HTTP method with its body or query, which statuses and
 * transport failures are retried and how often, and how a stop token or a context deadline ends a
 * call. A fast retry policy keeps backoff waits to milliseconds, so retry counts can be checked
 * quickly. The last tests check the bounds of the retry wait on its own, and how ParseAPIError
 * maps a status and a body to a code, a message and text.
 */
#include "api/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "api/errors.h"
#include "support/fake_cloud.h"

namespace tovik::api {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::FakeResponse;
using testing::JsonResponse;

// Three retries allow up to four attempts per call, which the retry tests count; waits of 1 to 7
// ms keep them fast.
constexpr RetryPolicy kFastRetry{.max_retries = 3, .min_wait = 1ms, .max_wait = 7ms};

class ClientTest : public ::testing::Test {
 protected:
  // An empty base selects the fake cloud's own URL, and every client made here uses the fast retry
  // policy.
  std::shared_ptr<Client> MakeClient(std::string base = "", Duration timeout = 5s) {
    return NewClient(
        ClientSettings{.base_url = base.empty() ? cloud_.url() : base, .timeout = timeout, .retry = kFastRetry});
  }
  FakeCloud cloud_;
};

TEST_F(ClientTest, DefaultsAndTrailingSlashes) {
  auto defaults = NewClient();
  EXPECT_EQ(defaults->BaseURL(), DefaultBaseURL());
  EXPECT_EQ(defaults->Token(), "");

  cloud_.On("GET", "/api/auth/me", JsonResponse(200, {{"user", nullptr}}));
  // The trailing slashes stay in BaseURL, yet the request still reaches /api/auth/me with no
  // doubled slash.
  auto client = MakeClient(cloud_.url() + "///");
  EXPECT_EQ(client->BaseURL(), cloud_.url() + "///");
  auto response = client->Get({}, "/api/auth/me");
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"user":null})");
  ASSERT_EQ(cloud_.Requests().size(), 1u);
  EXPECT_EQ(cloud_.Requests()[0].target, "/api/auth/me");
}

TEST_F(ClientTest, CommonHeadersAndBearerToken) {
  cloud_.On("POST", "/x", JsonResponse(200, Json::object()));
  auto client = MakeClient();
  // Object keys are sent in insertion order, so the body is b then a, not sorted.
  ASSERT_TRUE(client->Post({}, "/x", OrderedJson{{"b", 1}, {"a", 2}}));
  client->SetToken("tok-1");
  ASSERT_TRUE(client->Post({}, "/x"));
  // Clearing the token to empty drops the Authorization header rather than sending an empty bearer
  // value.
  client->SetToken("");
  ASSERT_TRUE(client->Post({}, "/x"));

  auto requests = cloud_.Requests("POST", "/x");
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("Accept"), "application/json");
    EXPECT_EQ(r.Header("User-Agent"), "tovik/1.0");
  }
  EXPECT_EQ(requests[0].body, R"({"b":1,"a":2})");
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_FALSE(requests[2].HasHeader("Authorization"));
}

TEST_F(ClientTest, MethodsAndQuery) {
  for (const char* method : {"GET", "DELETE", "PUT", "PATCH"}) cloud_.On(method, "/m", {.status = 204});
  auto client = MakeClient();
  // The space and & in the value must survive encoding, so that the server decodes them back
  // intact.
  ASSERT_TRUE(client->GetWithQuery({}, "/m", {{"q", "a b&c"}, {"n", "1"}}));
  ASSERT_TRUE(client->Delete({}, "/m"));
  ASSERT_TRUE(client->Put({}, "/m", OrderedJson{{"k", "v"}}));
  ASSERT_TRUE(client->Patch({}, "/m", OrderedJson::array()));
  auto requests = cloud_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].Query("q"), "a b&c");
  EXPECT_EQ(requests[0].Query("n"), "1");
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[2].method, "PUT");
  EXPECT_EQ(requests[2].body, R"({"k":"v"})");
  EXPECT_EQ(requests[3].method, "PATCH");
  EXPECT_EQ(requests[3].body, "[]");
}

TEST_F(ClientTest, RetriesOnlyServerErrors) {
  struct Case {
    int status;
    size_t attempts;
  };
  // Only 5xx is retried: one first try plus three retries gives 4 attempts, while 4xx, 429
  // included, and 2xx stop after one. A 5xx that is still failing after the last retry is returned
  // as a response, not as an error.
  const std::vector<Case> cases = {{503, 4}, {500, 4}, {502, 4}, {404, 1}, {429, 1}, {401, 1}, {200, 1}, {204, 1}};
  auto client = MakeClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    std::string path = "/s" + std::to_string(c.status);
    cloud_.On("GET", path, {.status = c.status, .body = "{}"});
    auto response = client->Get({}, path);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(cloud_.Count("GET", path), c.attempts);
  }
}

TEST_F(ClientTest, RecoversWhenALaterAttemptSucceeds) {
  // Queued answers are served in order: two server errors, then success on the third attempt.
  cloud_.Enqueue("GET", "/flaky", {.status = 503});
  cloud_.Enqueue("GET", "/flaky", {.status = 500});
  cloud_.Enqueue("GET", "/flaky", JsonResponse(200, {{"ok", true}}));
  auto response = MakeClient()->Get({}, "/flaky");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(cloud_.Count("GET", "/flaky"), 3u);
}

TEST_F(ClientTest, TransportErrorsAreRetriedThenReported) {
  // Each attempt outlives its time limit.
  cloud_.On("GET", "/slow", {.status = 200, .delay = 1h});
  // Each attempt is limited to 50 ms, so all four attempts time out, and the error keeps the
  // deadline code under the request prefix.
  auto response = MakeClient("", 50ms)->Get({}, "/slow");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message().rfind("请求失败: GET \"" + cloud_.url() + "/slow\": ", 0), 0u)
      << response.error().message();
  EXPECT_TRUE(response.error().Is(Errc::kDeadlineExceeded));
  EXPECT_EQ(cloud_.Count("GET", "/slow"), 4u);
}

TEST_F(ClientTest, ConnectionRefused) {
  std::string url = cloud_.url();
  // Stopping the fake cloud leaves its URL with nothing listening, so the POST fails to connect.
  cloud_.Stop();
  auto response = MakeClient(url)->Post({}, "/x");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message().rfind("请求失败: POST \"" + url + "/x\": ", 0), 0u)
      << response.error().message();
}

TEST_F(ClientTest, StopEndsARequestInFlight) {
  cloud_.On("GET", "/hang", {.status = 200, .delay = 1h});
  auto client = MakeClient("", 1h);
  std::stop_source stop;
  // Stop is requested only once the fake cloud has counted the request, so the cancellation hits a
  // request in flight rather than one not yet sent.
  std::thread canceller([&] {
    if (cloud_.WaitForCount("GET", "/hang", 1)) stop.request_stop();
  });
  auto response = client->Get(stop.get_token(), "/hang");
  canceller.join();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "请求失败: context canceled");
  EXPECT_TRUE(response.error().Is(Errc::kCancelled));
  EXPECT_EQ(cloud_.Count("GET", "/hang"), 1u);
}

TEST_F(ClientTest, StopEndsABackoffWait) {
  cloud_.On("GET", "/down", {.status = 503});
  // Backoff waits of an hour: after the single 503 the client waits, and only the stop can end
  // that wait, so just one attempt is counted.
  auto client = NewClient(ClientSettings{.base_url = cloud_.url(), .retry = {.min_wait = 1h, .max_wait = 2h}});
  std::stop_source stop;
  std::thread canceller([&] {
    if (cloud_.WaitForCount("GET", "/down", 1)) stop.request_stop();
  });
  auto response = client->Get(stop.get_token(), "/down");
  canceller.join();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "请求失败: context canceled");
  EXPECT_EQ(cloud_.Count("GET", "/down"), 1u);
}

TEST_F(ClientTest, ContextDeadlineBoundsTheWholeCall) {
  cloud_.On("GET", "/hang", {.status = 200, .delay = 1h});
  // The client timeout is an hour, so the 50 ms context deadline is what ends the call.
  auto response = MakeClient("", 1h)->Get(Context().WithTimeout(50ms), "/hang");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "请求失败: context deadline exceeded");
  EXPECT_TRUE(response.error().Is(Errc::kDeadlineExceeded));
}

TEST(RetryWaitTest, StaysWithinBoundsAndGrows) {
  const RetryPolicy policy{.max_retries = 3, .min_wait = 1s, .max_wait = 7s};
  Duration longest_first{0}, longest_third{0};
  // The wait is random, so 200 rounds are drawn, and the bounds must hold for every draw.
  for (int i = 0; i < 200; ++i) {
    for (int retry = 1; retry <= 3; ++retry) {
      Duration wait = RetryWait(policy, retry);
      ASSERT_GE(wait, 1s);
      ASSERT_LE(wait, 7s);
      if (retry == 1) longest_first = std::max(longest_first, wait);
      if (retry == 3) longest_third = std::max(longest_third, wait);
    }
  }
  // The first retry's wait stays within 2 s while the third can exceed it, which shows the wait
  // growing with the retry number.
  EXPECT_LE(longest_first, 2s);
  EXPECT_GT(longest_third, 2s);
}

TEST(APIErrorTest, ParseAPIError) {
  struct Case {
    int status;
    std::string body;
    std::string code;
    std::string message;
    std::string text;
  };
  // With an empty or unusable body the code and message come from the status, and an unmapped 418
  // gets HTTP_418. A body code replaces it only when it is a string, and a body message is used
  // only together with such a code; CONFLICT without a message leaves the ": " out of the text.
  const std::vector<Case> cases = {
      {401, "", "UNAUTHORIZED", "未授权访问", "API 错误 [UNAUTHORIZED]: 未授权访问"},
      {401, R"({"code":"TOKEN_EXPIRED","message":"登录已过期"})", "TOKEN_EXPIRED", "登录已过期",
       "API 错误 [TOKEN_EXPIRED]: 登录已过期"},
      {400, "", "INVALID_REQUEST", "请求参数无效", "API 错误 [INVALID_REQUEST]: 请求参数无效"},
      {403, "", "HTTP_403", "禁止访问", "API 错误 [HTTP_403]: 禁止访问"},
      {404, "", "DEVICE_NOT_FOUND", "资源不存在", "API 错误 [DEVICE_NOT_FOUND]: 资源不存在"},
      {418, "", "HTTP_418", "HTTP 错误: 418", "API 错误 [HTTP_418]: HTTP 错误: 418"},
      {429, "", "RATE_LIMITED", "请求过于频繁，请稍后再试", "API 错误 [RATE_LIMITED]: 请求过于频繁，请稍后再试"},
      {500, "<html>oops</html>", "INTERNAL_ERROR", "服务器内部错误", "API 错误 [INTERNAL_ERROR]: 服务器内部错误"},
      {503, "", "SERVICE_UNAVAILABLE", "服务暂时不可用", "API 错误 [SERVICE_UNAVAILABLE]: 服务暂时不可用"},
      {400, R"({"message":"bad"})", "INVALID_REQUEST", "请求参数无效", "API 错误 [INVALID_REQUEST]: 请求参数无效"},
      {409, R"({"code":"CONFLICT"})", "CONFLICT", "", "API 错误 [CONFLICT]"},
      {400, R"({"code":5})", "INVALID_REQUEST", "请求参数无效", "API 错误 [INVALID_REQUEST]: 请求参数无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.empty() ? std::to_string(c.status) : c.body);
    APIError error = ParseAPIError(Response{.status = c.status, .body = c.body});
    EXPECT_EQ(error.status_code, c.status);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.Text(), c.text);
    // ToError keeps the APIError reachable through As, so callers can still read its status code.
    Error as_error = error.ToError();
    EXPECT_EQ(as_error.message(), c.text);
    ASSERT_NE(as_error.As<APIError>(), nullptr);
    EXPECT_EQ(as_error.As<APIError>()->status_code, c.status);
  }
}

TEST(APIErrorTest, KeepsDetails) {
  APIError error =
      ParseAPIError({.status = 400, .body = R"({"code":"X","message":"m","details":{"field":"id","n":2}})"});
  EXPECT_EQ(error.details, (Json{{"field", "id"}, {"n", 2}}));
  // Without a body the details stay empty.
  EXPECT_TRUE(ParseAPIError({.status = 400}).details.empty());
}

}  // namespace
}  // namespace tovik::api
