/*
 * Tests the token manager. It decides when the stored access token needs refreshing, refreshes it
 * through a TokenRefresher, writes the new tokens into the config it was given, passes the new
 * token to a callback and saves through a saver. A scripted refresher plays queued outcomes, and a
 * fixed clock controls time. A log capture checks the messages of the ScheduleRefresh loop, which
 * gives up after 24 failures in a row, resets its count after a success and stops once the refresh
 * token has expired. The last test wires the manager to the OAuth flow, a client and the config
 * file.
 */
#include "auth/token.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/strings.h"
#include "config/defaults.h"
#include "config/loader.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace tovik::auth {
namespace {

using namespace std::chrono_literals;

const Time kT0 = Time::FromUnix(1'800'000'000);

// A refresher that plays scripted outcomes and counts its calls.
class ScriptedRefresher : public TokenRefresher {
 public:
  Result<RefreshResult> RefreshToken(const api::Context&, const std::string& refresh_token) override {
    std::lock_guard lock(mu_);
    seen.push_back(refresh_token);
    // on_call gets the call count including this call, so a test can act on the n-th call.
    if (on_call) on_call(seen.size());
    // With an empty queue every call fails with "boom", which the failure tests rely on.
    if (outcomes.empty()) return Error("boom");
    auto next = outcomes.front();
    // The last outcome is never popped, so it repeats for every later call.
    if (outcomes.size() > 1) outcomes.pop_front();
    return next;
  }
  std::deque<Result<RefreshResult>> outcomes;
  std::vector<std::string> seen;
  std::function<void(size_t)> on_call;

 private:
  std::mutex mu_;
};

// Collects the process-wide log in a temporary file.
class LogCapture {
 public:
  // The process log is pointed at the temporary file's descriptor for the capture's lifetime. The
  // destructor resets the log before closing the file.
  LogCapture() : file_(std::tmpfile()) { log::SetOutput(fileno(file_), log::Format::kStandard); }
  ~LogCapture() {
    log::ResetOutput();
    std::fclose(file_);
  }
  // The messages, without the date and time prefix.
  std::vector<std::string> Lines() {
    // Flushing and rewinding lets the whole file be read from its start.
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    std::vector<std::string> lines;
    for (const auto& line : SplitLines(text)) {
      // Keeps only lines with the [token] tag, cut from the tag onward. This drops the time prefix
      // and any lines from other parts of the program.
      auto pos = line.find("[token]");
      if (pos != std::string::npos) lines.push_back(line.substr(pos));
    }
    return lines;
  }

 private:
  FILE* file_;
};

class TokenManagerTest : public ::testing::Test {
 protected:
  TokenManagerTest() {
    // The clock returns now_, so tests control time through this field.
    SetClockForTesting([this] { return now_; });
    config_ = config::DefaultConfig();
    config_.auth = {.token = "t1",
                    .refresh_token = "r1",
                    .expires_at = kT0.Add(1h),
                    .refresh_expires_at = kT0.Add(720h),
                    .token_type = "Bearer"};
  }
  ~TokenManagerTest() override { SetClockForTesting(nullptr); }

  // The recording saver goes before the caller's options. A refresh period of 1 ms goes after
  // them, so the background loop ticks quickly.
  std::unique_ptr<TokenManager> Manager(std::vector<TokenManagerOption> options = {}) {
    options.insert(options.begin(), WithSaver([this](const config::Config& c) -> Result<void> {
                     saved_.push_back(c);
                     if (save_fails_) return Error("disk full");
                     return Ok();
                   }));
    options.push_back(WithRefreshPeriod(1ms));
    // The manager works on config_ itself: the tests change config_.auth after creating it and
    // read the refreshed values back from config_.
    return NewTokenManager(config_, refresher_, options);
  }

  Time now_ = kT0;
  config::Config config_;
  std::shared_ptr<ScriptedRefresher> refresher_ = std::make_shared<ScriptedRefresher>();
  std::vector<config::Config> saved_;
  bool save_fails_ = false;
};

RefreshResult NewTokens(std::string refresh_token = "r2") {
  return {.token = "t2",
          .refresh_token = std::move(refresh_token),
          .expires_at = kT0.Add(48h),
          .refresh_expires_at = kT0.Add(1000h)};
}

TEST_F(TokenManagerTest, NeedsRefresh) {
  struct Case {
    std::string name;
    std::string token;
    Duration expires_in;
    Duration refresh_expires_in;  // zero: no refresh expiry known
    bool want;
  };
  // Refresh is due within 24 hours of expiry, so 25 h ahead is not due and 23 h 59 min is. An
  // expired refresh token blocks refreshing, an unknown refresh expiry still allows it, and
  // without a token there is nothing to refresh.
  const std::vector<Case> cases = {
      {"25 hours ahead", "t", 25h, 720h, false},     {"23h59m ahead", "t", 23h + 59min, 720h, true},
      {"already expired", "t", -1h, 720h, true},     {"refresh token expired", "t", 1h, -1s, false},
      {"refresh expiry unknown", "t", 1h, 0s, true}, {"no token", "", 1h, 720h, false},
  };
  auto manager = Manager();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config_.auth.token = c.token;
    config_.auth.expires_at = kT0.Add(c.expires_in);
    // A default Time stands for an unknown refresh expiry.
    config_.auth.refresh_expires_at = c.refresh_expires_in == 0s ? Time() : kT0.Add(c.refresh_expires_in);
    EXPECT_EQ(manager->NeedsRefresh(), c.want);
  }
  config_.auth.token = "t";
  config_.auth.expires_at = kT0.Add(-1s);
  EXPECT_TRUE(manager->IsExpired());
}

TEST_F(TokenManagerTest, RefreshUpdatesConfigCallsBackAndSaves) {
  config_.auth.token_type = "";
  refresher_->outcomes = {NewTokens("")};
  std::vector<std::string> told;
  auto manager = Manager({WithOnTokenRefresh([&](const std::string& token) { told.push_back(token); })});
  ASSERT_TRUE(manager->Refresh({}));
  EXPECT_EQ(refresher_->seen, (std::vector<std::string>{"r1"}));
  EXPECT_EQ(config_.auth.token, "t2");
  EXPECT_EQ(config_.auth.refresh_token, "r1");  // an empty new one keeps the old
  EXPECT_EQ(config_.auth.expires_at, kT0.Add(48h));
  EXPECT_EQ(config_.auth.refresh_expires_at, kT0.Add(1000h));
  // An empty token type is filled in as Bearer.
  EXPECT_EQ(config_.auth.token_type, "Bearer");
  EXPECT_EQ(told, (std::vector<std::string>{"t2"}));
  ASSERT_EQ(saved_.size(), 1u);
  // The saver receives the config with the new auth values.
  EXPECT_EQ(saved_[0].auth, config_.auth);

  refresher_->outcomes = {NewTokens("r3")};
  ASSERT_TRUE(manager->Refresh({}));
  EXPECT_EQ(config_.auth.refresh_token, "r3");
}

TEST_F(TokenManagerTest, RefreshFailures) {
  // Without a refresher, Refresh fails at once.
  auto without = NewTokenManager(config_, nullptr);
  auto none = without->Refresh({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "未配置 token 刷新器");

  auto manager = Manager();
  auto failed = manager->Refresh({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "刷新 token 失败: boom");
  EXPECT_EQ(config_.auth.token, "t1");
  EXPECT_TRUE(saved_.empty());

  // An expired refresh token is refused before the refresher is called, so the count of calls
  // stays at the earlier one.
  config_.auth.refresh_expires_at = kT0.Add(-1s);
  auto expired = manager->Refresh({});
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message(), "refresh token 已过期，请重新登录");
  EXPECT_EQ(refresher_->seen.size(), 1u);
}

TEST_F(TokenManagerTest, FailedSaveIsLoggedAndTheNewTokenKept) {
  LogCapture log;
  save_fails_ = true;
  refresher_->outcomes = {NewTokens()};
  auto manager = Manager();
  ASSERT_TRUE(manager->Refresh({}));
  EXPECT_EQ(config_.auth.token, "t2");
  // The failed save is logged, but Refresh still succeeds and keeps the new token in memory.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[token] 持久化配置失败: disk full，token 已更新但未保存"}));
}

TEST_F(TokenManagerTest, GivesUpAfter24FailuresInARow) {
  LogCapture log;
  auto manager = Manager();
  manager->ScheduleRefresh({});  // returns by itself
  auto lines = log.Lines();
  // The outcome queue is empty, so every call fails: 24 failure lines, then the give-up line that
  // ends the loop with no stop requested.
  ASSERT_EQ(lines.size(), 25u);
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(lines[i], fmt::format("[token] 刷新失败 (连续{}次): 刷新 token 失败: boom", i + 1));
  }
  EXPECT_EQ(lines[24], "[token] 连续刷新失败超过 24 小时，请检查网络或重新登录");
  EXPECT_EQ(refresher_->seen.size(), 24u);
}

TEST_F(TokenManagerTest, ASuccessResetsTheFailureCount) {
  LogCapture log;
  // New tokens that still fall inside the refresh window, so every tick refreshes.
  RefreshResult soon = {.token = "t2", .expires_at = kT0.Add(2h), .refresh_expires_at = kT0.Add(720h)};
  // Two failures, a success, then failure c. Because the success reset the count, c is logged as
  // the first failure.
  refresher_->outcomes = {Error("a"), Error("b"), soon, Error("c")};
  std::stop_source stop;
  // The stop comes during the fourth call. Its failure is still logged, then the loop ends.
  refresher_->on_call = [&](size_t calls) {
    if (calls == 4) stop.request_stop();
  };
  auto manager = Manager();
  manager->ScheduleRefresh(stop.get_token());
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[token] 刷新失败 (连续1次): 刷新 token 失败: a",
                                                   "[token] 刷新失败 (连续2次): 刷新 token 失败: b",
                                                   "[token] 刷新失败 (连续1次): 刷新 token 失败: c"}));
}

TEST_F(TokenManagerTest, StopsWhenTheRefreshTokenHasExpired) {
  LogCapture log;
  // The loop logs once and returns without calling the refresher.
  config_.auth.refresh_expires_at = kT0.Add(-1s);
  auto manager = Manager();
  manager->ScheduleRefresh({});
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[token] refresh token 已过期，停止自动刷新，请重新登录"}));
  EXPECT_TRUE(refresher_->seen.empty());
}

TEST_F(TokenManagerTest, NothingHappensWhileNoRefreshIsDue) {
  LogCapture log;
  // An expiry 25 h away is outside the 24-hour window, so no tick refreshes and nothing is logged.
  config_.auth.expires_at = kT0.Add(25h);
  auto manager = Manager();
  std::stop_source stop;
  std::thread ticks([&] {
    // Let the loop tick a few times, then end it.
    std::this_thread::sleep_for(20ms);
    // With a 1 ms period, 20 ms gives the loop many ticks before the stop.
    stop.request_stop();
  });
  manager->ScheduleRefresh(stop.get_token());
  ticks.join();
  EXPECT_TRUE(refresher_->seen.empty());
  EXPECT_TRUE(log.Lines().empty());
}

// The daemon's wiring: flow over the shared client, callback into the client,
// and readers of the client's token while the manager writes.
class TokenManagerCloudTest : public testing::TempHomeTest {};

TEST_F(TokenManagerCloudTest, RefreshesThroughTheCloudAndSaves) {
  testing::FakeCloud cloud;
  cloud.On("POST", "/api/auth/refresh",
           testing::JsonResponse(
               200, {{"success", true}, {"data", {{"token", "t2"}, {"refresh_token", "r2"}, {"expires_in", 86400}}}}));
  auto client = api::NewClient(api::ClientSettings{.base_url = cloud.url()});
  client->SetToken("t1");
  config::Config config = config::DefaultConfig();
  // This fixture sets no clock, so Now() reads the real time.
  config.auth = {.token = "t1", .refresh_token = "r1", .expires_at = Now().Add(1h), .token_type = "Bearer"};
  auto manager = NewTokenManager(config, NewOAuthFlowRefresher(NewOAuthFlow(client)),
                                 {WithOnTokenRefresh([&](const std::string& token) { client->SetToken(token); })});
  std::atomic<bool> done{false};
  // Under the manager's shared lock, the client's token must always equal the config's. That holds
  // only while the manager changes config.auth.token and runs the callback that sets the client's
  // token while holding that lock exclusively.
  std::thread reader([&] {
    while (!done) {
      std::shared_lock lock(*manager->lock());
      std::string token = client->Token();
      EXPECT_EQ(token, config.auth.token);
    }
  });
  auto refreshed = manager->Refresh({});
  done = true;
  reader.join();
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  EXPECT_EQ(client->Token(), "t2");
  // The refresh request is authorized with the old access token and carries the old refresh token.
  EXPECT_EQ(cloud.Requests()[0].Header("Authorization"), "Bearer t1");
  EXPECT_EQ(cloud.Requests()[0].body, R"({"refresh_token":"r1"})");
  // config::Load reads back the file that the default saver wrote in the temporary home, and that
  // file is readable and writable by its owner only.
  auto stored = config::Load();
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->auth.token, "t2");
  EXPECT_EQ(stored->auth.refresh_token, "r2");
  EXPECT_EQ(testing::FileMode(config::GetConfigPath()), 0600);
}

}  // namespace
}  // namespace tovik::auth
