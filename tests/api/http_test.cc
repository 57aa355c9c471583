/*
 * Exercises HttpGet and DownloadToFile against the fake cloud. HttpGet gives a result for any
 * status, with its status text, the caller's headers and a default user agent. It follows
 * redirects and fails with a deadline error once its time limit passes. DownloadToFile writes only
 * a 200 body to the target file and leaves the result body empty. It keeps a non-200 body in the
 * result without creating a file, and it names the target path when the file cannot be written.
 */
#include "api/http.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace tovik::api {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::TempDir;

TEST(HttpGetTest, ReturnsAnyStatusWithItsText) {
  FakeCloud cloud;
  cloud.On("GET", "/api/cli/releases/latest", {.status = 200, .body = R"({"version":"v1"})"});
  cloud.On("GET", "/teapot", {.status = 418});
  HttpOptions options;
  options.headers = {{"Accept", "application/vnd.github.v3+json"}};
  auto ok = HttpGet(cloud.url() + "/api/cli/releases/latest", options);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->status_text, "200 OK");
  EXPECT_EQ(ok->body, R"({"version":"v1"})");
  // The default User-Agent is sent alongside the caller's extra headers.
  EXPECT_EQ(cloud.Requests()[0].Header("Accept"), "application/vnd.github.v3+json");
  EXPECT_EQ(cloud.Requests()[0].Header("User-Agent"), "tovik/1.0");

  // A 404 from an unscripted route is a successful result carrying that status, not an error.
  auto missing = HttpGet(cloud.url() + "/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status_text, "404 Not Found");
  auto teapot = HttpGet(cloud.url() + "/teapot");
  ASSERT_TRUE(teapot);
  EXPECT_EQ(teapot->status, 418);
}

TEST(HttpGetTest, FollowsRedirectsAndHonoursTheTimeLimit) {
  FakeCloud cloud;
  cloud.On("GET", "/latest", {.status = 302, .headers = {{"Location", cloud.url() + "/v2"}}});
  cloud.On("GET", "/v2", {.status = 200, .body = "two"});
  cloud.On("GET", "/slow", {.status = 200, .delay = 1h});
  auto redirected = HttpGet(cloud.url() + "/latest");
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->status, 200);
  EXPECT_EQ(redirected->body, "two");

  // The 50 ms limit ends the wait on a one-hour delay. The count of 1 shows the request was not
  // retried.
  auto slow = HttpGet(cloud.url() + "/slow", {.timeout = 50ms});
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().Is(Errc::kDeadlineExceeded));
  EXPECT_EQ(cloud.Count("GET", "/slow"), 1u);
}

TEST(DownloadToFileTest, StreamsA200BodyOnly) {
  FakeCloud cloud;
  TempDir dir;
  std::string binary(300 * 1024, '\0');
  // Multiplying by 7 and narrowing to char fills the body with varied bytes, zeros included, so
  // any cut or text conversion would change it.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  cloud.On("GET", "/tovik-linux-amd64", {.status = 200, .body = binary, .content_type = "application/octet-stream"});
  cloud.On("GET", "/empty", {.status = 200, .body = ""});
  cloud.On("GET", "/gone", {.status = 404, .body = "not here"});

  std::string target = dir.Join("tovik.new");
  auto ok = DownloadToFile(cloud.url() + "/tovik-linux-amd64", target);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "");
  EXPECT_EQ(testing::ReadFileOrEmpty(target), binary);
  // umask can only be read by setting it, so it is set to 0 and put back at once. The new file
  // should have mode 0666 minus that mask.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(testing::FileMode(target), static_cast<int>(0666 & ~mask));

  auto empty = DownloadToFile(cloud.url() + "/empty", dir.Join("empty"));
  ASSERT_TRUE(empty);
  // A zero-length 200 body still creates the file.
  EXPECT_TRUE(testing::FileMode(dir.Join("empty")) >= 0);
  EXPECT_EQ(testing::ReadFileOrEmpty(dir.Join("empty")), "");

  auto gone = DownloadToFile(cloud.url() + "/gone", dir.Join("gone"));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status_text, "404 Not Found");
  EXPECT_EQ(gone->body, "not here");
  // FileMode -1 means that no file was created for the 404 answer.
  EXPECT_EQ(testing::FileMode(dir.Join("gone")), -1);

  auto unwritable = DownloadToFile(cloud.url() + "/tovik-linux-amd64", dir.Join("no/such/dir/tovik.new"));
  ASSERT_FALSE(unwritable);
  // The message names the full unwritable path.
  EXPECT_NE(unwritable.error().message().find(dir.Join("no/such/dir/tovik.new")), std::string::npos);
}

}  // namespace
}  // namespace tovik::api
