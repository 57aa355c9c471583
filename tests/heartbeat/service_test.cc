/*
 * Tests the heartbeat Service. Start sends one beat at once, then beats on a fixed-rate ticker,
 * logging Tailscale IP and tmux changes, until the context is cancelled, and then returns an
 * error. Most tests swap in FakeClock through SetLoopClockForTesting, so each wait finishes at
 * once by moving fake time forward. The keep_going predicate ends the loop after a set number of
 * PUTs by stopping the context and refusing the next wait. LogCapture writes the process log to a
 * file whose lines are compared after the timestamps are cut off. The last two tests use the real
 * clock for cancellation during a wait and for token swaps while beats are in flight.
 */
#include "heartbeat/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/defaults.h"
#include "heartbeat_test_util.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

// The system's cpp-httplib is not built for the thread sanitizer: its own
// synchronisation is invisible to it, so races reported inside it are noise.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib\n"; }

namespace tovik::heartbeat {
namespace {

using namespace std::chrono_literals;
using ::tovik::testing::FakeCloud;
using ::tovik::testing::FakeResponse;
using ::tovik::testing::JsonResponse;
using ::tovik::testing::RecordedRequest;
using ::tovik::testing::TempHomeTest;
using ::tovik::testing::WriteFile;
using TimePoint = LoopClock::TimePoint;

constexpr const char* kDevicePath = "/api/user/device";

// A clock that only moves when a wait or a beat moves it.
class FakeClock {
 public:
  // wait_until returns false, which ends the loop, once the context is done or keep_going
  // declines. Otherwise it jumps now to the deadline and never moves it backwards. A deadline
  // already passed, for example by a beat that Advance pushed past its tick, returns at once with
  // the clock unchanged.
  LoopClock Loop(std::function<bool()> keep_going) {
    return LoopClock{
        .now = [this] { return Now(); },
        .wait_until =
            [this, keep_going](const api::Context& ctx, TimePoint until) {
              if (ctx.Done() || !keep_going()) return false;
              std::lock_guard lock(mu_);
              if (now_ < until) now_ = until;
              return true;
            },
    };
  }
  TimePoint Now() {
    // mu_ guards now_ because a cloud request handler calls Advance while the service loop reads
    // Now through the LoopClock.
    std::lock_guard lock(mu_);
    return now_;
  }
  void Advance(Duration d) {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<TimePoint::duration>(d);
  }

 private:
  std::mutex mu_;
  // The fake time starts at the clock's zero point. Tests measure offsets from Now() rather than
  // absolute times.
  TimePoint now_{};
};

class HeartbeatServiceTest : public TempHomeTest {
 protected:
  // log_ is the last member, so it is constructed last and destroyed first. Its destructor
  // restores the process log output.
  HeartbeatServiceTest() : log_(HomePath("test.log")) {
    cfg_ = config::DefaultConfig();
    cfg_.user.id = "user-1";
    cfg_.pc_info.hostname = "box";
  }

  // tailscale and tmux answering from files that the test rewrites between beats.
  void FakeProbes() {
    IsolatePath();
    // The fake tailscale prints the ip4 file for -4 and exits 1 when that file is empty, which
    // mimics a stopped tailscale. For -6 it always prints fd7a::1.
    FakeScript("tailscale", "case \"$2\" in\n"
                            "  -4) [ -s '" + bin_dir() + "/ip4' ] || exit 1; /bin/cat '" + bin_dir() + "/ip4' ;;\n"
                            "  -6) echo fd7a::1 ;;\n"
                            "esac\n");
    FakeScript("tmux", "/bin/cat '" + bin_dir() + "/sessions'\n");
    // Both files must exist before the first beat, so they start empty.
    SetProbes("", {});
  }
  void SetProbes(const std::string& ip, const std::vector<std::string>& sessions) {
    // An empty ip writes an empty file, which makes the fake tailscale fail.
    WriteFile(bin_dir() + "/ip4", ip.empty() ? "" : ip + "\n");
    std::string text;
    for (const auto& s : sessions) text += s + "\n";
    WriteFile(bin_dir() + "/sessions", text);
  }

  std::unique_ptr<Service> MakeService() {
    auto service = NewService(&cfg_, testing::FakeCloudClient(cloud_));
    // 5 minutes matches the "5m0s" in the start-up log line and the tick arithmetic in the rate
    // test.
    service->SetInterval(5min);
    return service;
  }

  // Runs Start on a fake clock until `beats` reports were made.
  Result<void> RunBeats(Service& service, size_t beats) {
    std::stop_source stop;
    // The fake wait ends the loop by refusing to wait; the context must then be done.
    service.SetLoopClockForTesting(clock_.Loop([&, beats] {
      // Count is checked before each wait. When it reaches beats, stop is requested first and then
      // the wait is refused, so Start returns a cancellation error. stop lives on this stack
      // frame, which is safe because Start runs on this thread.
      if (cloud_.Count("PUT", kDevicePath) < beats) return true;
      stop.request_stop();
      return false;
    }));
    return service.Start(api::Context(stop.get_token()));
  }

  config::Config cfg_;
  FakeCloud cloud_;
  FakeClock clock_;
  testing::LogCapture log_;
};

TEST_F(HeartbeatServiceTest, DeviceIDFallsBackToHostnameThenUnknown) {
  struct Case {
    std::string user_id, hostname, want;
  };
  const std::vector<Case> cases = {
      {"user-1", "box", "user-1"},
      {"", "box", "box"},
      {"", "", "unknown-device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    cfg_.user.id = c.user_id;
    cfg_.pc_info.hostname = c.hostname;
    // The device ID prefers the user ID, then the hostname, then the fixed "unknown-device".
    EXPECT_EQ(MakeService()->deviceID(), c.want);
  }
}

TEST_F(HeartbeatServiceTest, LogsChangesOnlyAfterSuccessfulReports) {
  FakeProbes();
  struct Beat {
    std::string ip;
    std::vector<std::string> sessions;
    int status;
  };
  // The handler for beat n records its IP and then loads beat n+1's probe values, so each beat
  // sees its own row. Beat 3, counting from 0, answers 500.
  const std::vector<Beat> beats = {
      {"100.64.0.1", {"main"}, 200},
      {"100.64.0.1", {"main", "work"}, 200},
      {"100.64.0.1", {"work", "main"}, 200},  // order ignored
      {"100.64.0.2", {"work", "main"}, 500},  // change seen by a failed report
      {"100.64.0.2", {"work", "main"}, 200},  // ... is not logged later
      {"", {"work", "main"}, 200},            // tailscale down
      {"", {"a", "a"}, 200},
      {"", {"a", "b"}, 200},
      {"", {"a", "a"}, 200},  // repetitions ignored once the counts agree
  };
  SetProbes(beats[0].ip, beats[0].sessions);
  std::vector<std::string> reported_ips;
  cloud_.OnRequest("PUT", kDevicePath, [&](const RecordedRequest& req) {
    const size_t n = reported_ips.size();
    reported_ips.push_back(req.JsonBody()["tailscaleIp"]);
    // The n+1 guard stops the last beat from reading past the table.
    if (n + 1 < beats.size()) SetProbes(beats[n + 1].ip, beats[n + 1].sessions);
    // Any request beyond the table gets 200 rather than indexing out of range.
    return n < beats.size() && beats[n].status == 500
               ? JsonResponse(500, Json{{"code", "INTERNAL"}, {"message", "boom"}})
               : JsonResponse(200, Json{{"success", true}});
  });
  auto service = MakeService();
  auto r = RunBeats(*service, beats.size());
  ASSERT_FALSE(r);
  // Ending through keep_going still surfaces as a cancelled error from Start.
  EXPECT_TRUE(r.error().Is(Errc::kCancelled));

  EXPECT_EQ(reported_ips, (std::vector<std::string>{"100.64.0.1", "100.64.0.1", "100.64.0.1", "100.64.0.2",
                                                    "100.64.0.2", "", "", "", ""}));
  const std::string failure = "API 错误 [INTERNAL]: boom";
  // The expected log: the start line, changes after successful beats, a failing beat logged twice,
  // an empty IP when tailscale is down, session changes, and finally the cancellation line.
  EXPECT_EQ(log_.Messages(), (std::vector<std::string>{
                                 "[心跳服务] 启动，间隔: 5m0s",
                                 "[心跳服务] Tailscale IP 变化: 100.64.0.1",
                                 "[心跳服务] tmux 会话变化: [main]",
                                 "[心跳服务] tmux 会话变化: [main work]",
                                 "[心跳服务] 上报失败: " + failure,
                                 "[心跳服务] 心跳失败: " + failure,
                                 "[心跳服务] Tailscale IP 变化: ",
                                 "[心跳服务] tmux 会话变化: [a a]",
                                 "[心跳服务] tmux 会话变化: [a b]",
                                 "[心跳服务] 收到 context 取消信号",
                             }));
  // Every report carries the user ID as its device ID.
  for (const auto& req : cloud_.Requests()) EXPECT_EQ(req.JsonBody()["deviceId"], "user-1");
}

TEST_F(HeartbeatServiceTest, FailedFirstBeatIsLoggedTwiceAndTheLoopGoesOn) {
  IsolatePath();  // no tailscale, no tmux: nothing changes
  // The first request gets 401 and the second 200. The queued responses are used in order.
  cloud_.Enqueue("PUT", kDevicePath, JsonResponse(401, Json{{"code", "UNAUTHORIZED"}, {"message", "expired"}}));
  cloud_.Enqueue("PUT", kDevicePath, JsonResponse(200, Json{{"success", true}}));
  auto service = MakeService();
  EXPECT_FALSE(RunBeats(*service, 2));
  EXPECT_EQ(log_.Messages(), (std::vector<std::string>{
                                 "[心跳服务] 启动，间隔: 5m0s",
                                 "[心跳服务] 上报失败: API 错误 [UNAUTHORIZED]: expired",
                                 "[心跳服务] 首次心跳失败: API 错误 [UNAUTHORIZED]: expired",
                                 "[心跳服务] 收到 context 取消信号",
                             }));
  // With no tailscale program, the IP field is still sent as an empty string.
  EXPECT_EQ(cloud_.Requests()[1].JsonBody()["tailscaleIp"], "");
}

TEST_F(HeartbeatServiceTest, TicksAtFixedRateAndDropOverruns) {
  IsolatePath();
  // Beat durations in fake time: the second beat overruns two ticks.
  const std::vector<Duration> durations = {1min, 12min, 0min, 7min, 0min, 0min};
  std::vector<Duration> starts;
  const TimePoint origin = clock_.Now();
  // The handler records when each beat starts, relative to origin, and then advances fake time by
  // that beat's duration to mimic a slow report.
  cloud_.OnRequest("PUT", kDevicePath, [&](const RecordedRequest&) {
    starts.push_back(clock_.Now() - origin);
    clock_.Advance(durations[starts.size() - 1]);
    return JsonResponse(200, Json{{"success", true}});
  });
  auto service = MakeService();
  EXPECT_FALSE(RunBeats(*service, durations.size()));
  // The ticker starts after the first beat (at 1m): ticks at 6, 11, 16, 21, 26, ...
  // The beat at 6 ends at 18: tick 11 waits and runs at once, tick 16 is dropped.
  // The beat at 21 ends at 28: tick 26 runs at once; the next tick is 31.
  EXPECT_EQ(starts, (std::vector<Duration>{0min, 6min, 18min, 21min, 28min, 31min}));
}

TEST_F(HeartbeatServiceTest, CancelWhileWaitingReturnsAtOnce) {
  IsolatePath();
  cloud_.On("PUT", kDevicePath, JsonResponse(200, Json{{"success", true}}));
  auto service = MakeService();
  // No fake clock here, so this is a real 24-hour wait; only the cancellation can end it. The
  // canceller waits for the first PUT before stopping.
  service->SetInterval(24h);  // a real wait that only the cancellation can end
  std::stop_source stop;
  std::thread canceller([&] {
    ASSERT_TRUE(cloud_.WaitForCount("PUT", kDevicePath, 1));
    stop.request_stop();
  });
  auto r = service->Start(api::Context(stop.get_token()));
  canceller.join();
  ASSERT_FALSE(r);
  // Start returns promptly with "context canceled" after exactly one beat.
  EXPECT_EQ(r.error().message(), "context canceled");
  EXPECT_EQ(cloud_.Count("PUT", kDevicePath), 1u);
  EXPECT_EQ(log_.Messages().back(), "[心跳服务] 收到 context 取消信号");
}

TEST_F(HeartbeatServiceTest, AlreadyCancelledContextStillGetsOneBeat) {
  IsolatePath();
  cloud_.On("PUT", kDevicePath, JsonResponse(200, Json{{"success", true}}));
  std::stop_source stop;
  // The context is cancelled before Start is called.
  stop.request_stop();
  auto service = MakeService();
  // The first beat is still tried. Its report fails, so four lines are logged: start, report
  // failure, first-beat failure and cancellation.
  EXPECT_FALSE(service->Start(api::Context(stop.get_token())));
  const auto messages = log_.Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1].rfind("[心跳服务] 上报失败: ", 0), 0u) << messages[1];
  EXPECT_EQ(messages[2].rfind("[心跳服务] 首次心跳失败: ", 0), 0u) << messages[2];
  EXPECT_EQ(messages[3], "[心跳服务] 收到 context 取消信号");
}

// Beats read the shared record and client while another thread refreshes the token.
class HeartbeatConcurrencyTest : public HeartbeatServiceTest {};

// With a 1 ms interval on the real clock, beats run while another thread replaces the client's
// token every 100 microseconds until 20 PUTs have been made. It then stops the context.
TEST_F(HeartbeatConcurrencyTest, TokenReplacedDuringBeats) {
  IsolatePath();
  cloud_.On("PUT", kDevicePath, JsonResponse(200, Json{{"success", true}}));
  auto client = testing::FakeCloudClient(cloud_);
  auto service = NewService(&cfg_, client);
  service->SetInterval(1ms);
  std::stop_source stop;
  std::thread refresher([&] {
    for (int i = 0; cloud_.Count("PUT", kDevicePath) < 20; ++i) {
      client->SetToken("tok-" + std::to_string(i));
      std::this_thread::sleep_for(100us);
    }
    stop.request_stop();
  });
  EXPECT_FALSE(service->Start(api::Context(stop.get_token())));
  refresher.join();
  // Every request must carry a whole "Bearer tok-" header. Under the thread sanitizer, any
  // unsynchronised access to the token would also be reported.
  for (const auto& req : cloud_.Requests()) EXPECT_EQ(req.Header("Authorization").rfind("Bearer tok-", 0), 0u);
}

}  // namespace
}  // namespace tovik::heartbeat
