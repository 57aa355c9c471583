/*
 * Checks the scripted test server the API tests run against: queued answers come back in order
 * with the last one repeated, every request is recorded, unscripted routes answer 404, binary
 * bodies pass through unchanged, and Stop cuts short a pending delay.
 */
#include "support/fake_cloud.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace tovik::testing {
namespace {

TEST(FakeCloudTest, QueueRepeatsLastAnswerAndRecordsRequests) {
  FakeCloud cloud;
  cloud.Enqueue("POST", "/poll", JsonResponse(202, {{"status", "pending"}}));
  cloud.Enqueue("POST", "/poll", JsonResponse(200, {{"accessToken", "t"}}));
  httplib::Client http(cloud.url());
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) {
    auto res = http.Post("/poll?x=1", httplib::Headers{{"X-Test", "v"}}, "{\"n\":1}", "application/json");
    ASSERT_TRUE(res);
    statuses.push_back(res->status);
  }
  // Two answers are queued and three calls are made, so the third call gets the last answer again.
  EXPECT_EQ(statuses, (std::vector<int>{202, 200, 200}));
  auto requests = cloud.Requests("POST", "/poll");
  ASSERT_EQ(requests.size(), 3u);
  // The header was sent as X-Test and is read back in lower case.
  EXPECT_EQ(requests[0].Header("x-test"), "v");
  EXPECT_EQ(requests[0].Query("x"), "1");
  EXPECT_EQ(requests[0].JsonBody()["n"], 1);
  EXPECT_EQ(requests[0].target, "/poll?x=1");
}

TEST(FakeCloudTest, UnscriptedRouteIs404AndBinaryBodiesPass) {
  FakeCloud cloud;
  // The explicit length keeps the leading NUL byte, which a plain C string would cut off.
  std::string bytes("\x00\x01\xff\n", 4);
  cloud.On("GET", "/releases/tovik-linux-amd64",
           {.status = 200, .body = bytes, .content_type = "application/octet-stream"});
  httplib::Client http(cloud.url());
  auto missing = http.Get("/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto binary = http.Get("/releases/tovik-linux-amd64");
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->body, bytes);
  // Requests to unscripted routes are still recorded and counted.
  EXPECT_EQ(cloud.Count("GET", "/nothing"), 1u);
}

TEST(FakeCloudTest, StopEndsPendingDelay) {
  FakeCloud cloud;
  cloud.On("GET", "/slow", {.status = 200, .delay = std::chrono::hours(1)});
  std::thread client([&] {
    httplib::Client http(cloud.url());
    (void)http.Get("/slow");
  });
  // Stop runs only once the request is held in its one-hour delay. The join returns only if Stop
  // ends that delay.
  ASSERT_TRUE(cloud.WaitForCount("GET", "/slow", 1));
  cloud.Stop();
  client.join();
}

}  // namespace
}  // namespace tovik::testing
