/*
 * Tests the browser login flow against the fake cloud. Start posts to the start route and prints a
 * prompt with the link, its remaining lifetime and a browser line. It then polls until a token
 * arrives, printing a dot for each pending answer and a line for each error or other code. The
 * injected wait records durations instead of sleeping, and a stepping clock fixes the time, so
 * intervals, slow-downs and default expiries can be checked exactly. Duration text, expiry
 * parsing, timeouts, cancelling, start failures and token refresh are covered as well.
 */
#include "auth/oauth.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/fake_cloud.h"

namespace tovik::auth {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::FakeResponse;
using testing::JsonResponse;

// A fixed instant that the stepping clock starts from, and that the fixed clocks in some tests
// return.
const Time kT0 = Time::FromUnix(1'800'000'000);

// A clock that moves one millisecond at every reading, as a real one would
// between two readings.
class SteppingClock {
 public:
  SteppingClock() {
    // The installed lambda captures this, so the clock is removed in the destructor before the
    // object goes away.
    SetClockForTesting([this] {
      Time t = now_;
      now_ = now_.Add(1ms);
      return t;
    });
  }
  ~SteppingClock() { SetClockForTesting(nullptr); }

 private:
  Time now_ = kT0;
};

TEST(FormatDurationTest, Table) {
  // Values round down to whole minutes: 599 s shows 9 minutes, and 125 min 30 s shows 2 hours 5
  // minutes. Negative durations read as expired, and anything under 60 s has its own text.
  const std::vector<std::pair<Duration, std::string>> cases = {
      {-1s, "已过期"},      {0s, "不到 1 分钟"},
      {59s, "不到 1 分钟"}, {60s, "1 分钟"},
      {599s, "9 分钟"},     {59min + 59s, "59 分钟"},
      {60min, "1 小时"},    {61min, "1 小时 1 分钟"},
      {120min, "2 小时"},   {125min + 30s, "2 小时 5 分钟"},
  };
  for (const auto& [d, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(formatDuration(d), want);
  }
}

TEST(ParseExpiryTest, TextThenSecondsThenDefaultDays) {
  SetClockForTesting([] { return kT0; });
  auto exact = ParseRFC3339("2031-05-06T07:08:09.5+08:00");
  ASSERT_TRUE(exact);
  // Text that parses wins over the seconds value.
  EXPECT_EQ(parseExpiry("2031-05-06T07:08:09.5+08:00", 60, 10), *exact);
  EXPECT_EQ(parseExpiry("", 60, 10), kT0.Add(60s));
  // Text that does not parse falls back to the seconds from now, here 60 s.
  EXPECT_EQ(parseExpiry("tomorrow", 60, 10), kT0.Add(60s));
  // Without positive seconds the default in days applies, so 10 days is 240 h and 30 days is 720
  // h. Zero and negative seconds both fall through to it.
  EXPECT_EQ(parseExpiry("", 0, 10), kT0.Add(240h));
  EXPECT_EQ(parseExpiry("", -5, 30), kT0.Add(720h));
  // Removes the fixed clock so later tests are not affected.
  SetClockForTesting(nullptr);
}

class OAuthFlowTest : public ::testing::Test {
 protected:
  FlowOptions Options() {
    FlowOptions options;
    options.out = &out_;
    // Records each wait instead of sleeping.
    options.wait = [this](const api::Context& ctx, Duration d) {
      waits_.push_back(d);
      // Answers false once the context is done, which ends polling the way a cancelled real wait
      // would.
      return !ctx.Done();
    };
    options.can_open_browser = [this] { return can_open_; };
    options.open_browser = [this](const std::string& url) -> Result<void> {
      opened_.push_back(url);
      if (open_fails_) return Error("打开浏览器失败: no");
      return Ok();
    };
    return options;
  }
  std::shared_ptr<OAuthFlow> Flow() {
    // Retry waits of one or two milliseconds keep the client's own retries quick.
    auto client =
        api::NewClient(api::ClientSettings{.base_url = cloud_.url(), .retry = {.min_wait = 1ms, .max_wait = 2ms}});
    return NewOAuthFlow(client, Options());
  }
  // An interval of 0 leaves the choice to the flow, which uses 2 s in the cases below.
  void ScriptStart(int interval, int expires_in = 600) {
    cloud_.On("POST", "/api/cli/login/start",
              JsonResponse(200, {{"loginId", "L1"},
                                 {"verificationUrl", "https://cloud.test/verify?l=L1"},
                                 {"expiresIn", expires_in},
                                 {"interval", interval}}));
  }
  void EnqueuePoll(FakeResponse answer) { cloud_.Enqueue("POST", "/api/cli/login/poll", std::move(answer)); }

  FakeCloud cloud_;
  SteppingClock clock_;
  std::ostringstream out_;
  std::vector<Duration> waits_;
  std::vector<std::string> opened_;
  bool can_open_ = false;
  bool open_fails_ = false;
};

// The prompt expected when no browser can be opened. The link is given 600 s, but the stepping
// clock has moved by the time it is printed, so a little under 600 s is left and it rounds down to
// 9 minutes.
const char* kPrompt =
    "\n"
    "========================================\n"
    "           请在浏览器中完成登录\n"
    "========================================\n"
    "\n"
    "打开下方链接，使用 GitHub、Gitee 或 Google 登录以授权本机 tovik。\n"
    "无需输入任何终端验证码。\n"
    "\n"
    "https://cloud.test/verify?l=L1\n"
    "\n"
    "此授权链接将在 9 分钟 后过期\n"
    "\n"
    "提示: 未检测到图形界面，请手动复制上面的链接到浏览器打开\n"
    "\n"
    "等待登录验证...\n";

TEST_F(OAuthFlowTest, PendingThenApproved) {
  ScriptStart(0);
  // A 202 with an empty object and a 200 with a pending status both count as pending, which gives
  // the two dots before the success line.
  EnqueuePoll({.status = 202, .body = "{}"});
  EnqueuePoll(JsonResponse(200, {{"status", "pending"}}));
  EnqueuePoll(JsonResponse(200, {{"accessToken", "at"},
                                 {"refreshToken", "rt"},
                                 {"expiresAt", "2031-01-01T00:00:00Z"},
                                 {"user", {{"id", "u1"}, {"email", "ann@example.com"}, {"username", "ann"}}}}));
  auto result = Flow()->Start({});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(out_.str(), std::string(kPrompt) + "..\n\n登录成功!\n\n");
  // One wait comes before each of the three polls, each at the flow's own 2 s because the start
  // answer gave interval 0.
  EXPECT_EQ(waits_, (std::vector<Duration>{2s, 2s, 2s}));
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(result->token, "at");
  EXPECT_EQ(result->refresh_token, "rt");
  EXPECT_EQ(result->expires_at, *ParseRFC3339("2031-01-01T00:00:00Z"));
  // Neither refreshExpiresAt nor refreshExpiresIn: thirty days.
  EXPECT_GE(result->refresh_expires_at.Sub(kT0), 720h);
  // The one-hour band allows for the milliseconds the stepping clock moved.
  EXPECT_LT(result->refresh_expires_at.Sub(kT0), 721h);
  ASSERT_TRUE(result->user.has_value());
  EXPECT_EQ(result->user->email, "ann@example.com");
  // The start request sends an empty object. Each poll sends the login id from the start answer.
  EXPECT_EQ(cloud_.Requests("POST", "/api/cli/login/start")[0].body, "{}");
  EXPECT_EQ(cloud_.Requests("POST", "/api/cli/login/poll")[0].body, R"({"loginId":"L1"})");
}

TEST_F(OAuthFlowTest, IntervalsFromTheCloudAndSlowDowns) {
  struct Case {
    std::string name;
    int interval;
    std::vector<FakeResponse> polls;
    std::vector<Duration> waits;
  };
  const auto approved = JsonResponse(200, {{"accessToken", "at"}, {"expiresIn", 60}});
  const auto slow = JsonResponse(429, Json::object());
  // Each slow-down, either a 429 or the code SLOW_DOWN, adds 2 s to the interval for later waits.
  // From the own 2 s that gives 2, 4 and 6 s, and from a cloud interval of 3 it gives 3 and then 5
  // s.
  const std::vector<Case> cases = {
      {"cloud interval", 5, {approved}, {5s}},
      {"own interval", 0, {approved}, {2s}},
      {"two slow-downs", 0, {slow, JsonResponse(200, {{"code", "SLOW_DOWN"}}), approved}, {2s, 4s, 6s}},
      {"slow-down on cloud interval", 3, {slow, approved}, {3s, 5s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    waits_.clear();
    ScriptStart(c.interval);
    cloud_.On("POST", "/api/cli/login/poll", c.polls[0]);
    for (size_t i = 1; i < c.polls.size(); ++i) EnqueuePoll(c.polls[i]);
    auto result = Flow()->Start({});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(waits_, c.waits);
  }
}

TEST_F(OAuthFlowTest, ApprovalWithoutExpiriesUsesDefaults) {
  ScriptStart(0);
  // Only refreshExpiresIn is given, so the access expiry takes the 10-day default, 240 h. The
  // refresh expiry is 3600 s from now, and with no user object the user stays empty.
  EnqueuePoll(JsonResponse(200, {{"accessToken", "at"}, {"refreshExpiresIn", 3600}}));
  auto result = Flow()->Start({});
  ASSERT_TRUE(result);
  EXPECT_GE(result->expires_at.Sub(kT0), 240h);
  EXPECT_LT(result->expires_at.Sub(kT0), 241h);
  EXPECT_GE(result->refresh_expires_at.Sub(kT0), 1h);
  EXPECT_LT(result->refresh_expires_at.Sub(kT0), 2h);
  EXPECT_FALSE(result->user.has_value());
}

TEST_F(OAuthFlowTest, PollErrorsAndOtherCodesArePrintedAndPollingGoesOn) {
  ScriptStart(0);
  // A 410 prints the expired-code message and polling goes on. A 400 with an HTML body fails to
  // parse. An unknown code is printed as a status line, and only the pending answer prints a dot.
  EnqueuePoll({.status = 410, .body = "{}"});
  EnqueuePoll({.status = 400, .body = "<html>"});
  EnqueuePoll(JsonResponse(200, {{"code", "WAITING_FOR_MFA"}}));
  EnqueuePoll(JsonResponse(200, {{"status", "pending"}}));
  EnqueuePoll(JsonResponse(200, {{"accessToken", "at"}}));
  auto result = Flow()->Start({});
  ASSERT_TRUE(result) << result.error().message();
  std::string text = out_.str();
  std::string tail = text.substr(std::string(kPrompt).size());
  // rfind with position 0 tests whether tail starts with the given text.
  EXPECT_EQ(tail.rfind("轮询出错: 验证码已过期，继续等待...\n轮询出错: 解析轮询响应失败: ", 0), 0u) << tail;
  EXPECT_NE(tail.find("，继续等待...\n状态: WAITING_FOR_MFA\n.\n\n登录成功!\n\n"), std::string::npos) << tail;
}

TEST_F(OAuthFlowTest, BrowserLines) {
  struct Case {
    bool can_open;
    bool fails;
    std::string line;
  };
  const std::vector<Case> cases = {
      {false, false, "提示: 未检测到图形界面，请手动复制上面的链接到浏览器打开\n"},
      {true, true, "提示: 无法自动打开浏览器，请手动复制上面的链接\n"},
      {true, false, "已自动在浏览器中打开验证页面\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    out_.str("");
    opened_.clear();
    can_open_ = c.can_open;
    open_fails_ = c.fails;
    ScriptStart(0);
    cloud_.On("POST", "/api/cli/login/poll", JsonResponse(200, {{"accessToken", "at"}}));
    ASSERT_TRUE(Flow()->Start({}));
    // The browser line sits between the lifetime line and the waiting line, with a blank line
    // after it.
    EXPECT_NE(out_.str().find("后过期\n\n" + c.line + "\n等待登录验证...\n"), std::string::npos) << out_.str();
    // The browser is tried only when can_open_browser is true. A failed open only changes the
    // printed line; the flow still succeeds.
    EXPECT_EQ(opened_.size(), c.can_open ? 1u : 0u);
    if (c.can_open) {
      EXPECT_EQ(opened_[0], "https://cloud.test/verify?l=L1");
    }
  }
}

TEST_F(OAuthFlowTest, LinkLifetimeText) {
  // 0 s reads as expired, and 7201 s, less the clock's small steps, is still over two hours but
  // under two hours and one minute, so no minutes are printed.
  const std::vector<std::pair<int, std::string>> cases = {
      {600, "9 分钟"}, {3600, "59 分钟"}, {0, "已过期"}, {7201, "2 小时"}};
  for (const auto& [seconds, text] : cases) {
    SCOPED_TRACE(seconds);
    out_.str("");
    // A zero timeout makes the context done at once. The first wait then answers false and the
    // call fails after the prompt has been printed.
    auto result = Flow()->WaitForLogin(api::Context().WithTimeout(0s),
                                       {.login_id = "L", .verification_url = "https://x", .expires_in = seconds});
    ASSERT_FALSE(result);
    EXPECT_NE(out_.str().find("此授权链接将在 " + text + " 后过期\n"), std::string::npos) << out_.str();
  }
}

TEST_F(OAuthFlowTest, TimesOutWhenNeverApproved) {
  ScriptStart(0);
  cloud_.On("POST", "/api/cli/login/poll", {.status = 410, .body = "{}"});
  FlowOptions options = Options();
  options.wait = nullptr;  // real waits, in milliseconds
  // With no wait function the flow really sleeps, so poll_delay and timeout shrink those sleeps
  // and the loop ends after about 100 ms.
  options.poll_delay = 2ms;
  options.timeout = 100ms;
  auto client = api::NewClient(api::ClientSettings{.base_url = cloud_.url()});
  auto result = NewOAuthFlow(client, options)->Start({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "登录超时");
  // The 410 is printed and polling goes on until the time limit, which ends the flow with its own
  // message.
  EXPECT_NE(out_.str().find("轮询出错: 验证码已过期，继续等待...\n"), std::string::npos);
}

TEST_F(OAuthFlowTest, CancellingEndsTheWait) {
  ScriptStart(0);
  // The poll answer is held for an hour, so the flow is inside a request when the stop is
  // requested. Cancelling ends it with the same message as a timeout.
  cloud_.On("POST", "/api/cli/login/poll", {.status = 202, .body = "{}", .delay = 1h});
  FlowOptions options = Options();
  options.wait = nullptr;
  options.poll_delay = 1ms;
  auto client = api::NewClient(api::ClientSettings{.base_url = cloud_.url()});
  std::stop_source stop;
  std::thread canceller([&] {
    // Stops only after the first poll has reached the server.
    if (cloud_.WaitForCount("POST", "/api/cli/login/poll", 1)) stop.request_stop();
  });
  auto result = NewOAuthFlow(client, options)->Start(stop.get_token());
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "登录超时");
}

TEST_F(OAuthFlowTest, StartFailures) {
  cloud_.On("POST", "/api/cli/login/start", JsonResponse(400, {{"code", "BAD"}, {"message", "坏请求"}}));
  auto refused = Flow()->Start({});
  ASSERT_FALSE(refused);
  // The start failure carries the API code and message. Nothing is printed before the start
  // succeeds.
  EXPECT_EQ(refused.error().message(), "启动登录失败: API 错误 [BAD]: 坏请求");
  EXPECT_EQ(out_.str(), "");

  std::string url = cloud_.url();
  // With the server stopped the next start cannot connect. The message starts with the start
  // prefix twice, then the request's method and address.
  cloud_.Stop();
  auto offline = Flow()->Start({});
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().message().rfind("启动登录失败: 启动登录失败: 请求失败: POST \"" + url, 0), 0u)
      << offline.error().message();
}

TEST_F(OAuthFlowTest, RefreshToken) {
  struct Case {
    std::string name;
    Json data;
    Time expires_at;
    Time refresh_expires_at;
  };
  const Time t_at = *ParseRFC3339("2032-01-01T00:00:00Z");
  const Time t_refresh = *ParseRFC3339("2033-01-01T00:00:00Z");
  // With expires_in present, the seconds win over expires_at. When neither is given, expires_at
  // falls back to the current time while the refresh expiry takes the 30-day default.
  const std::vector<Case> cases = {
      {"seconds win over text",
       {{"token", "t2"},
        {"expires_in", 3600},
        {"expires_at", "2032-01-01T00:00:00Z"},
        {"refresh_expires_at", "2033-01-01T00:00:00Z"}},
       kT0.Add(3600s),
       t_refresh},
      {"text alone",
       {{"token", "t2"}, {"expires_at", "2032-01-01T00:00:00Z"}, {"refresh_expires_in", 60}},
       t_at,
       kT0.Add(60s)},
      {"neither", {{"token", "t2"}}, kT0, kT0.Add(720h)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixed clock makes expiries given in seconds land exactly on kT0 plus those seconds.
    SetClockForTesting([] { return kT0; });
    cloud_.On("POST", "/api/auth/refresh", JsonResponse(200, {{"success", true}, {"data", c.data}}));
    auto result = Flow()->RefreshToken({}, "r1");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->token, "t2");
    // The refresh answer here carries no new refresh token, so the result's is empty, and a
    // refresh never fills in the user.
    EXPECT_EQ(result->refresh_token, "");
    EXPECT_EQ(result->expires_at, c.expires_at);
    EXPECT_EQ(result->refresh_expires_at, c.refresh_expires_at);
    EXPECT_FALSE(result->user.has_value());
  }
  // An answer with success false fails with the answer's message, wrapped in the refresh prefix
  // twice.
  cloud_.On("POST", "/api/auth/refresh", JsonResponse(200, {{"success", false}, {"message", "x"}}));
  auto refused = Flow()->RefreshToken({}, "r1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "刷新 token 失败: 刷新 token 失败: x");
}

}  // namespace
}  // namespace tovik::auth
