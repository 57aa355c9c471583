/*
 * Tests CloudNotifier against a FakeCloud HTTP server reached through an api::Client. Notify sends
 * an Event as a JSON POST to /api/notify/push with a bearer token, and maps a failure reply, an
 * error status or an unreadable body to distinct error messages. IsAvailable depends on the
 * config, and a missing client fails before any request is made.
 */
#include "notify/cloud.h"

#include <gtest/gtest.h>

#include "support/fake_cloud.h"

namespace tovik::notify {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::JsonResponse;

constexpr const char* kPush = "/api/notify/push";

class CloudNotifierTest : public ::testing::Test {
 protected:
  // Retries are off so each failing answer is seen once; the token goes on the client, which sends
  // it, and on the config, which IsAvailable checks.
  CloudNotifierTest()
      : client_(api::NewClient(api::ClientSettings{.base_url = cloud_.url(), .retry = {.max_retries = 0}})) {
    client_->SetToken("tok-123");
    config_.auth.token = "tok-123";
  }

  FakeCloud cloud_;
  std::shared_ptr<api::Client> client_;
  config::Config config_;
};

TEST_F(CloudNotifierTest, PushesTheEventWithBearerToken) {
  cloud_.On("POST", kPush, JsonResponse(200, {{"success", true}, {"eventId", "ev1"}, {"delivered", true}}));
  CloudNotifier notifier = NewCloudNotifier(client_, config_);
  auto sent = notifier.Notify(api::Context::Background(), NewEvent("tovik", "test", "标题", "内容"));
  ASSERT_TRUE(sent) << sent.error().message();

  const auto requests = cloud_.Requests("POST", kPush);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok-123");
  // The whole body is compared, so the first event, whose request_id is unset, must send no
  // request_id key.
  EXPECT_EQ(requests[0].JsonBody(), Json::parse(R"({"type":"code_notify","tool":"tovik","event":"test",
                                                   "title":"标题","message":"内容"})"));

  Event with_id = NewEvent("claude", "stop", "T", "M");
  with_id.request_id = "req-9";
  ASSERT_TRUE(notifier.Notify(api::Context::Background(), with_id));
  // Once set, request_id is added to the body.
  EXPECT_EQ(cloud_.Requests("POST", kPush).back().JsonBody()["request_id"], "req-9");
}

TEST_F(CloudNotifierTest, Failures) {
  struct Case {
    std::string name;
    testing::FakeResponse answer;
    std::string want;
  };
  // success false yields "cloud push returned failure: " plus the message, or nothing after the
  // colon when there is none; an error status yields "cloud push failed: " wrapping the server's
  // code and message.
  const std::vector<Case> cases = {
      {"success false without message", JsonResponse(200, {{"success", false}}), "cloud push returned failure: "},
      {"success false with message", JsonResponse(200, {{"success", false}, {"message", "device offline"}}),
       "cloud push returned failure: device offline"},
      {"error status", JsonResponse(401, {{"code", "UNAUTHORIZED"}, {"message", "bad token"}}),
       "cloud push failed: API 错误 [UNAUTHORIZED]: bad token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.On("POST", kPush, c.answer);
    auto failed = NewCloudNotifier(client_, config_).Notify(api::Context::Background(), NewEvent("t", "e", "T", "M"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), c.want);
  }
}

TEST_F(CloudNotifierTest, UnreadableAnswerIsAPushFailure) {
  cloud_.On("POST", kPush, testing::FakeResponse{.status = 200, .body = "not json"});
  auto failed = NewCloudNotifier(client_, config_).Notify(api::Context::Background(), NewEvent("t", "e", "T", "M"));
  ASSERT_FALSE(failed);
  // A 200 whose body is not JSON counts as a failed push, not as a returned failure.
  EXPECT_EQ(failed.error().message().rfind("cloud push failed: 解析推送响应失败: ", 0), 0u) << failed.error().message();
}

TEST_F(CloudNotifierTest, CancelledContextReachesTheCall) {
  cloud_.On("POST", kPush, JsonResponse(200, {{"success", true}}));
  std::stop_source stop;
  stop.request_stop();
  // The context is stopped before the call, so the error must be kCancelled rather than a push
  // failure.
  auto failed = NewCloudNotifier(client_, config_).Notify(api::Context(stop.get_token()), NewEvent("t", "e", "T", "M"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(Errc::kCancelled)) << failed.error().message();
}

TEST_F(CloudNotifierTest, AvailabilityAndMissingClient) {
  EXPECT_TRUE(NewCloudNotifier(client_, config_).IsAvailable());
  // A default Config carries no token, and the notifier then reports itself unavailable.
  EXPECT_FALSE(NewCloudNotifier(client_, config::Config{}).IsAvailable());

  auto failed = NewCloudNotifier(nullptr, config_).Notify(api::Context::Background(), NewEvent("t", "e", "T", "M"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "API client not configured");
  // No request reaches any route of the fake.
  EXPECT_EQ(cloud_.Requests().size(), 0u);
}

}  // namespace
}  // namespace tovik::notify
