/*
 * Runs runLogin against FakeCloud, which serves scripted JSON answers per method and path and
 * records the requests it receives. The fixture clears both display variables and scripts a start
 * answer with login id, verification URL, a 600-second expiry and a zero interval. Deps shrinks
 * retry and poll timings to milliseconds, and ScriptApproval queues poll answers that end in
 * approval. Tests compare the printed flow, the config file written (modes, tokens, user, other
 * sections) and the requests the cloud saw. They cover first login, the desktop path, already
 * signed in, an unreadable config, start and poll failures, logging in again after logout, and
 * escaping of the QR token.
 */
#include "cmd/login.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "cmd/logout.h"
#include "config/defaults.h"
#include "config/loader.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace tovik::cmd {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::JsonResponse;

// Returned by the scripted start answer. It appears verbatim in the prompt and is one of the two
// links opened on a desktop.
const std::string kVerifyURL = "https://cloud.test/verify?l=L1";

// Builds the instruction block expected in the output; browser_line is the one line that differs
// between a headless run and a desktop run.
std::string Prompt(const std::string& browser_line) {
  return "\n"
         "========================================\n"
         "           请在浏览器中完成登录\n"
         "========================================\n"
         "\n"
         "打开下方链接，使用 GitHub、Gitee 或 Google 登录以授权本机 tovik。\n"
         "无需输入任何终端验证码。\n"
         "\n" +
         kVerifyURL +
         "\n"
         "\n"
         "此授权链接将在 9 分钟 后过期\n"
         "\n" +
         browser_line +
         "\n"
         "等待登录验证...\n";
}

class LoginTest : public testing::TempHomeTest {
 protected:
  LoginTest() {
    // With both display variables unset, a run takes the no-graphical-interface path by default
    // and opens nothing.
    SetEnv("DISPLAY", std::nullopt);
    SetEnv("WAYLAND_DISPLAY", std::nullopt);
    // Default start answer for every test; a failure case replaces it when its own start status is
    // not 200.
    cloud_.On(
        "POST", "/api/cli/login/start",
        JsonResponse(200, {{"loginId", "L1"}, {"verificationUrl", kVerifyURL}, {"expiresIn", 600}, {"interval", 0}}));
  }

  LoginDeps Deps() {
    LoginDeps deps;
    deps.origin = cloud_.url();
    // Retry waits, poll delay and interval unit are all one or two milliseconds, so the 429 and
    // pending answers barely slow the test.
    deps.retry = {.min_wait = 1ms, .max_wait = 2ms};
    deps.flow.poll_delay = 1ms;
    deps.flow.interval_unit = 1ms;
    return deps;
  }
  Result<void> Run(const LoginDeps& deps) {
    // Clears earlier output so each run's text is compared alone; LoginAgainAfterLogout relies on
    // this to see only the second login.
    out_.str("");
    Streams streams{in_, out_, err_};
    return runLogin(streams, deps);
  }
  void ScriptApproval(Json user) {
    // The access token contains '+', '/' and '=', which QRLink expects percent-encoded.
    Json approved = {{"accessToken", "at+1/="},
                     {"refreshToken", "rt"},
                     {"expiresAt", "2031-01-01T00:00:00Z"},
                     {"refreshExpiresAt", "2031-06-01T00:00:00Z"}};
    // A null user leaves the "user" key out of the approval entirely.
    if (!user.is_null()) approved["user"] = user;
    // Poll answers are a 202 default set with On plus three queued replies (429, pending,
    // approval). The success test expects four poll requests in all.
    cloud_.On("POST", "/api/cli/login/poll", JsonResponse(202, Json::object()));
    cloud_.Enqueue("POST", "/api/cli/login/poll", JsonResponse(429, Json::object()));
    cloud_.Enqueue("POST", "/api/cli/login/poll", JsonResponse(200, {{"status", "pending"}}));
    cloud_.Enqueue("POST", "/api/cli/login/poll", JsonResponse(200, approved));
  }
  // Cloud origin plus /qr-login.html, with the token encoded as "+" to %2B, "/" to %2F and "=" to
  // %3D.
  std::string QRLink() const { return cloud_.url() + "/qr-login.html?token=at%2B1%2F%3D"; }

  FakeCloud cloud_;
  std::istringstream in_;
  std::ostringstream out_, err_;
};

TEST_F(LoginTest, PendingSlowDownApprovalStoresTokens) {
  ScriptApproval({{"id", "u1"}, {"email", "ann@example.com"}, {"username", "ann"}});
  auto result = Run(Deps());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(out_.str(), "\n=== OAuth 登录 ===\n" +
                            Prompt("提示: 未检测到图形界面，请手动复制上面的链接到浏览器打开\n") +
                            "..\n\n登录成功!\n\n"
                            "\n=== 设备信息 ===\n"
                            "设备信息将由心跳服务自动上报到云端。\n"
                            "如果尚未运行后台服务，请运行: tovik restart\n"
                            "\n✓ 登录成功！\n"
                            "账号: ann@example.com\n"
                            "\n=== 扫码登录 App ===\n"
                            "正在打开浏览器显示登录二维码...\n"
                            "\n请手动在浏览器中打开链接完成扫码登录:\n" +
                            QRLink() + "\n");
  EXPECT_EQ(cloud_.Count("POST", "/api/cli/login/poll"), 4u);

  // The config directory is created with mode 0700 and the file with 0600.
  EXPECT_EQ(testing::FileMode(config::GetConfigDir()), 0700);
  EXPECT_EQ(testing::FileMode(config::GetConfigPath()), 0600);
  auto stored = config::Load();
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->auth.token, "at+1/=");
  EXPECT_EQ(stored->auth.refresh_token, "rt");
  // token_type is stored as "Bearer" even though the approval answer did not send one.
  EXPECT_EQ(stored->auth.token_type, "Bearer");
  EXPECT_EQ(FormatRFC3339(stored->auth.expires_at), "2031-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(stored->auth.refresh_expires_at), "2031-06-01T00:00:00Z");
  EXPECT_EQ(stored->user, (config::UserInfo{"u1", "ann@example.com", "ann"}));
  // The saved file carries the current config version.
  EXPECT_EQ(stored->version, config::kConfigVersion);
}

TEST_F(LoginTest, OpensBothLinksOnADesktop) {
  // A fake xdg-open together with DISPLAY makes the flow take the desktop path and launch both
  // links.
  FakeProgram("xdg-open");
  SetEnv("DISPLAY", ":0");
  ScriptApproval({{"email", "ann@example.com"}});
  auto result = Run(Deps());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_NE(out_.str().find(Prompt("已自动在浏览器中打开验证页面\n")), std::string::npos) << out_.str();
  EXPECT_TRUE(
      out_.str().ends_with("正在打开浏览器显示登录二维码...\n\n请使用 marlupad App 扫描浏览器中的二维码完成登录\n"))
      << out_.str();
  // Both programs run detached; wait until each has recorded itself.
  for (int i = 0; i < 2000 && Calls("xdg-open").size() < 2; ++i) std::this_thread::sleep_for(5ms);
  auto calls = Calls("xdg-open");
  ASSERT_EQ(calls.size(), 2u);
  // Sorted because the two detached launches can record in either order.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls[0], (std::vector<std::string>{QRLink()}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{kVerifyURL}));
}

TEST_F(LoginTest, AlreadySignedInEvenWithAnExpiredToken) {
  config::Config cfg = config::DefaultConfig();
  cfg.auth.token = "old";
  // A token that expired at Unix time 1 still counts as signed in, so login stops before sending
  // any request.
  cfg.auth.expires_at = Time::FromUnix(1);
  ASSERT_TRUE(config::Save(cfg));
  auto result = Run(Deps());
  ASSERT_TRUE(result);
  EXPECT_EQ(out_.str(), "已登录。使用 'tovik status' 查看状态。\n如需重新登录，请先运行 'tovik logout'。\n");
  EXPECT_TRUE(cloud_.Requests().empty());
}

TEST_F(LoginTest, UnreadableConfigStopsAndIsLeftAlone) {
  // Broken JSON makes login fail with a load-config error. The file's bytes are left untouched and
  // the cloud is never contacted.
  testing::WriteFile(config::GetConfigPath(), "{broken", 0600);
  auto result = Run(Deps());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message().rfind("加载配置失败: ", 0), 0u) << result.error().message();
  EXPECT_EQ(testing::ReadFileOrEmpty(config::GetConfigPath()), "{broken");
  EXPECT_TRUE(cloud_.Requests().empty());
}

TEST_F(LoginTest, FailuresLeaveNoTokens) {
  struct Case {
    std::string name;
    testing::FakeResponse start;
    std::string want;
  };
  // With a 50 ms timeout and polls that always answer 202, the first case ends in the timeout
  // message. The second case's 403 on start is reported through the API error mapping.
  const std::vector<Case> cases = {
      {"never approved", {}, "登录失败: 登录超时"},
      {"start refused", JsonResponse(403, Json::object()), "登录失败: 启动登录失败: API 错误 [HTTP_403]: 禁止访问"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case replaces the fixture's start answer only when its own start status is not 200.
    if (c.start.status != 200) cloud_.On("POST", "/api/cli/login/start", c.start);
    cloud_.On("POST", "/api/cli/login/poll", JsonResponse(202, Json::object()));
    LoginDeps deps = Deps();
    deps.flow.timeout = 50ms;
    auto result = Run(deps);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.want);
    // Neither failure creates a config file.
    EXPECT_FALSE(config::Exists());
  }
}

TEST_F(LoginTest, KeepsTheRestOfAnExistingFileAndShowsAMissingUserAsEmpty) {
  config::Config cfg = config::DefaultConfig();
  cfg.pc_info.hostname = "box";
  cfg.notify.enabled = true;
  ASSERT_TRUE(config::Save(cfg));
  // nullptr yields a null Json, so the approval carries no user object.
  ScriptApproval(nullptr);
  auto result = Run(Deps());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_NE(out_.str().find("\n✓ 登录成功！\n账号: \n"), std::string::npos) << out_.str();
  auto stored = config::Load();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->auth.token, "at+1/=");
  // The missing user is stored as an empty UserInfo, while hostname and notify settings from the
  // existing file are kept.
  EXPECT_EQ(stored->user, config::UserInfo{});
  EXPECT_EQ(stored->pc_info.hostname, "box");
  EXPECT_TRUE(stored->notify.enabled);
}

TEST_F(LoginTest, LoginAgainAfterLogout) {
  ScriptApproval({{"email", "ann@example.com"}});
  ASSERT_TRUE(Run(Deps()));
  // Logout's device deletion is answered 204, and no manager factory is passed.
  cloud_.On("DELETE", "/api/user/devices", {.status = 204});
  Streams streams{in_, out_, err_};
  ASSERT_TRUE(runLogout(streams, {.origin = cloud_.url(), .new_manager = nullptr}));
  ScriptApproval({{"email", "bob@example.com"}});
  ASSERT_TRUE(Run(Deps()));
  // The second login prints the OAuth header first, so the logout left no token that would trigger
  // the already-signed-in message.
  EXPECT_EQ(out_.str().rfind("\n=== OAuth 登录 ===\n", 0), 0u);
  EXPECT_EQ(cloud_.Count("POST", "/api/cli/login/start"), 2u);
  auto stored = config::Load();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->user.email, "bob@example.com");
}

TEST(QRLoginURLTest, EscapesTheToken) {
  // Unreserved characters pass through unchanged. Reserved characters and space are
  // percent-encoded, and a trailing slash on the origin does not produce a double slash.
  EXPECT_EQ(QRLoginURL("https://cloud.example", "abc.DEF-_~9"),
            "https://cloud.example/qr-login.html?token=abc.DEF-_~9");
  EXPECT_EQ(QRLoginURL("https://cloud.example/", "a+b/c=&d e"),
            "https://cloud.example/qr-login.html?token=a%2Bb%2Fc%3D%26d%20e");
}

}  // namespace
}  // namespace tovik::cmd
