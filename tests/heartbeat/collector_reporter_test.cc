/*
 * Tests Collector and Reporter. Collector runs the tailscale and tmux programs found on PATH to
 * fill a PCInfo with addresses, session names and a collection time. Reporter PUTs a device
 * snapshot to a FakeCloud through a non-retrying client holding token tok-1. The snapshot takes
 * the live Tailscale IPv4 address from PCInfo and the other machine facts from a config. That
 * config is either one passed in or, when null, the file read at each report.
 */
#include <gtest/gtest.h>

#include "config/defaults.h"
#include "config/loader.h"
#include "heartbeat/collector.h"
#include "heartbeat/reporter.h"
#include "heartbeat_test_util.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace tovik::heartbeat {
namespace {

using ::tovik::testing::FakeCloud;
using ::tovik::testing::FakeResponse;
using ::tovik::testing::JsonResponse;
using ::tovik::testing::TempHomeTest;

class CollectorTest : public TempHomeTest {};

TEST_F(CollectorTest, GathersAddressesAndSessions) {
  IsolatePath();
  // The fake answers by its second argument: "-4" gives the IPv4 address and anything else the
  // IPv6 one. The two fields therefore show which query filled which.
  FakeScript("tailscale", "[ \"$2\" = -4 ] && echo 100.64.0.7 || echo fd7a:115c::7\n");
  // Each output line of the tmux fake becomes one session name, in order.
  FakeProgram("tmux", "main\nwork");
  const PCInfo info = Collector().Collect();
  EXPECT_EQ(info.tailscale_ip, "100.64.0.7");
  EXPECT_EQ(info.tailscale_ipv6, "fd7a:115c::7");
  EXPECT_EQ(info.tmux_sessions, (std::vector<std::string>{"main", "work"}));
  EXPECT_FALSE(info.collected_at.IsZero());
  // tmux is called exactly once, with a format that prints only session names.
  EXPECT_EQ(Calls("tmux"), (std::vector<std::vector<std::string>>{{"list-sessions", "-F", "#{session_name}"}}));
}

TEST_F(CollectorTest, MissingOrFailingProgramsGiveEmptyValues) {
  // With PATH isolated neither program exists. Missing programs give empty fields, not an error.
  IsolatePath();
  PCInfo info = Collector().Collect();
  EXPECT_EQ(info.tailscale_ip, "");
  EXPECT_EQ(info.tailscale_ipv6, "");
  EXPECT_TRUE(info.tmux_sessions.empty());

  // Programs that exit 1 with an error message also just leave the fields empty.
  FakeProgram("tailscale", "", 1, "Tailscale is stopped.");
  FakeProgram("tmux", "", 1, "no server running on /tmp/tmux-0/default");
  info = Collector().Collect();
  EXPECT_EQ(info.tailscale_ip, "");
  EXPECT_EQ(info.tailscale_ipv6, "");
  EXPECT_TRUE(info.tmux_sessions.empty());
}

class ReporterTest : public TempHomeTest {
 protected:
  FakeCloud cloud_;
};

config::Config StoredConfig() {
  config::Config c = config::DefaultConfig();
  // These stored facts differ from the probe values in the tests, for example tailscale_ip .1
  // against .9, so the request body shows which source won.
  c.pc_info = {.tailscale_ip = "100.64.0.1", .hostname = "box", .platform = "linux", .arch = "amd64",
               .os_version = "Debian GNU/Linux 12", .username = "ann", .ssh_port = 2200, .ssh_username = "ann"};
  return c;
}

TEST_F(ReporterTest, SendsSnapshotWithStoredFacts) {
  cloud_.On("PUT", "/api/user/device", JsonResponse(200, Json{{"success", true}}));
  const config::Config cfg = StoredConfig();
  auto reporter = NewReporter(testing::FakeCloudClient(cloud_), "dev-1", &cfg);
  // Only tailscale_ip from the collected info appears in the body. The IPv6 address and tmux
  // sessions are not sent.
  PCInfo info{.tailscale_ip = "100.64.0.9", .tailscale_ipv6 = "fd7a::9", .tmux_sessions = {"main"}};
  ASSERT_TRUE(reporter->Report(api::Context::Background(), info));

  const auto requests = cloud_.Requests("PUT", "/api/user/device");
  ASSERT_EQ(requests.size(), 1u);
  // The bearer token comes from FakeCloudClient, which sets tok-1.
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].JsonBody(), (Json{{"deviceId", "dev-1"},
                                         {"tailscaleIp", "100.64.0.9"},
                                         {"hostname", "box"},
                                         {"platform", "linux"},
                                         {"arch", "amd64"},
                                         {"osVersion", "Debian GNU/Linux 12"},
                                         {"username", "ann"},
                                         {"sshPort", 2200},
                                         {"sshUsername", "ann"}}));
}

TEST_F(ReporterTest, WithoutSharedConfigReadsTheFileOrDefaults) {
  // A 204 with no body also counts as success.
  cloud_.On("PUT", "/api/user/device", FakeResponse{.status = 204});
  // With a null config each Report reads the config file anew. The first report, before any file
  // exists, sends defaults: empty hostname and the default SSH port. The second, after Save, sends
  // the saved hostname.
  auto reporter = NewReporter(testing::FakeCloudClient(cloud_), "dev-1", nullptr);
  ASSERT_TRUE(reporter->Report(api::Context::Background(), PCInfo{}));
  ASSERT_TRUE(config::Save(StoredConfig()));
  ASSERT_TRUE(reporter->Report(api::Context::Background(), PCInfo{}));

  const auto requests = cloud_.Requests("PUT", "/api/user/device");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].JsonBody()["hostname"], "");
  EXPECT_EQ(requests[0].JsonBody()["sshPort"], config::kDefaultSSHPort);
  EXPECT_EQ(requests[0].JsonBody()["tailscaleIp"], "");  // sent even when empty
  EXPECT_EQ(requests[1].JsonBody()["hostname"], "box");
}

TEST_F(ReporterTest, FailureStatusesAreErrors) {
  cloud_.On("PUT", "/api/user/device",
            JsonResponse(401, Json{{"code", "UNAUTHORIZED"}, {"message", "token expired"}}));
  const config::Config cfg = StoredConfig();
  auto reporter = NewReporter(testing::FakeCloudClient(cloud_), "dev-1", &cfg);
  auto r = reporter->Report(api::Context::Background(), PCInfo{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "API 错误 [UNAUTHORIZED]: token expired");
}

}  // namespace
}  // namespace tovik::heartbeat
