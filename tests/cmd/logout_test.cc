/*
 * Exercises runLogout with FakeCloud and a recording service manager. Deps injects a factory that
 * counts its calls, stores the executable path and returns a FakeManager writing into the
 * fixture's manager_ record, so tests can see whether and how often Stop ran. SignIn saves a
 * complete signed-in config. ExpectSignedOut checks that user and tokens are cleared while
 * token_type, device info, the heartbeat interval and the 0600 mode survive. The cases show that
 * stop and cloud failures only print warnings, that the account is forgotten anyway, and that an
 * unreadable config fails before any manager is built.
 */
#include "cmd/logout.h"

#include <gtest/gtest.h>

#include <sstream>

#include "config/defaults.h"
#include "config/loader.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace tovik::cmd {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;

// A service manager that records what it was asked to do.
class FakeManager : public service::Manager {
 public:
  // Shared with the fixture by pointer. A test sets installed and stop_error before a run and
  // reads stops and binary_path afterwards.
  struct Record {
    bool installed = true;
    std::optional<Error> stop_error;
    int stops = 0;
    std::string binary_path;
  };
  // Does not own the record, which must outlive the manager.
  explicit FakeManager(Record* record) : record_(record) {}
  std::string GetName() const override { return "fake"; }
  Result<void> Install() override { return Ok(); }
  bool IsInstalled() const override { return record_->installed; }
  Result<void> Restart() override { return Ok(); }
  Result<void> Start() override { return Ok(); }
  Result<service::ServiceStatus> Status() const override { return service::ServiceStatus{}; }
  // Counts every call, failing ones included, then returns stop_error if one is set.
  Result<void> Stop() override {
    ++record_->stops;
    if (record_->stop_error) return *record_->stop_error;
    return Ok();
  }
  Result<void> Uninstall() override { return Ok(); }

 private:
  Record* record_;
};

class LogoutTest : public testing::TempHomeTest {
 protected:
  LogoutDeps Deps() {
    LogoutDeps deps;
    deps.origin = cloud_.url();
    deps.retry = {.min_wait = 1ms, .max_wait = 2ms};
    deps.executable_path = "/opt/tovik/bin/tovik";
    // Captures this, so the deps must not outlive the fixture. Each call bumps factory_calls_ and
    // stores the path it was given in the record.
    deps.new_manager = [this](const std::string& path) -> std::unique_ptr<service::Manager> {
      ++factory_calls_;
      manager_.binary_path = path;
      return std::make_unique<FakeManager>(&manager_);
    };
    return deps;
  }
  void SignIn() {
    config::Config cfg = config::DefaultConfig();
    cfg.user = {"u1", "ann@example.com", "ann"};
    // Expiries at Unix times 1,900,000,000 and 1,950,000,000, so the stored tokens are not
    // expired.
    cfg.auth = {.token = "t1",
                .refresh_token = "r1",
                .expires_at = Time::FromUnix(1'900'000'000),
                .refresh_expires_at = Time::FromUnix(1'950'000'000),
                .token_type = "Bearer"};
    cfg.pc_info.hostname = "box";
    cfg.pc_info.tailscale_ip = "100.64.0.1";
    cfg.heartbeat.interval = 300;
    ASSERT_TRUE(config::Save(cfg));
  }
  Result<void> Run(const LogoutDeps& deps) {
    Streams streams{in_, out_, err_};
    return runLogout(streams, deps);
  }
  void ExpectSignedOut() {
    auto stored = config::Load();
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->user, config::UserInfo{});
    EXPECT_EQ(stored->auth.token, "");
    EXPECT_EQ(stored->auth.refresh_token, "");
    EXPECT_TRUE(stored->auth.expires_at.IsZero());
    EXPECT_TRUE(stored->auth.refresh_expires_at.IsZero());
    // token_type survives logout as "Bearer", while the token values and expiries are cleared.
    EXPECT_EQ(stored->auth.token_type, "Bearer");
    EXPECT_EQ(stored->pc_info.hostname, "box");
    EXPECT_EQ(stored->pc_info.tailscale_ip, "100.64.0.1");
    EXPECT_EQ(stored->heartbeat.interval, 300);
    EXPECT_EQ(testing::FileMode(config::GetConfigPath()), 0600);
  }

  FakeCloud cloud_;
  FakeManager::Record manager_;
  int factory_calls_ = 0;
  std::istringstream in_;
  std::ostringstream out_, err_;
};

TEST_F(LogoutTest, NotSignedIn) {
  ASSERT_TRUE(Run(Deps()));
  EXPECT_EQ(out_.str(), "未登录\n");
  // With no config file, logout prints that the user is not signed in and still creates no file.
  EXPECT_FALSE(config::Exists());

  // A saved default config has no token and is also treated as not signed in. Neither case builds
  // a manager or contacts the cloud.
  ASSERT_TRUE(config::Save(config::DefaultConfig()));
  out_.str("");
  ASSERT_TRUE(Run(Deps()));
  EXPECT_EQ(out_.str(), "未登录\n");
  EXPECT_EQ(factory_calls_, 0);
  EXPECT_TRUE(cloud_.Requests().empty());
}

TEST_F(LogoutTest, StopsTheServiceClearsTheCloudAndForgetsTheAccount) {
  SignIn();
  cloud_.On("DELETE", "/api/user/devices", {.status = 200, .body = R"({"success":true})"});
  auto result = Run(Deps());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(out_.str(),
            "正在清除云端设备信息...\n"
            "云端设备信息已清除\n"
            "已注销账号: ann@example.com\n"
            "\n重新登录请运行: tovik login\n");
  // Stop ran once, through a manager built for the executable path given in deps.
  EXPECT_EQ(manager_.stops, 1);
  EXPECT_EQ(manager_.binary_path, "/opt/tovik/bin/tovik");
  auto requests = cloud_.Requests("DELETE", "/api/user/devices");
  ASSERT_EQ(requests.size(), 1u);
  // The device deletion carries the stored access token in a Bearer header.
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer t1");
  ExpectSignedOut();
}

TEST_F(LogoutTest, OfflineWarnsTwiceAndStillForgetsTheAccount) {
  SignIn();
  // Stop fails and the cloud is shut down, so both steps only warn and logout still succeeds.
  manager_.stop_error = Error("exit status 1: Failed to connect to bus");
  // Read before the cloud is stopped, because the URL is part of the expected request error.
  std::string url = cloud_.url();
  cloud_.Stop();
  auto result = Run(Deps());
  ASSERT_TRUE(result) << result.error().message();
  std::string text = out_.str();
  // The warnings come in order: the stop failure, the progress line, then the failed request. Only
  // the prefix up to the URL is compared, since the transport detail after it can vary.
  EXPECT_EQ(text.rfind("警告: 停止服务失败: exit status 1: Failed to connect to bus\n"
                       "正在清除云端设备信息...\n"
                       "警告: 清除云端设备信息失败: 清除设备信息失败: 请求失败: DELETE \"" +
                           url + "/api/user/devices\": ",
                       0),
            0u)
      << text;
  EXPECT_TRUE(text.ends_with("\n已注销账号: ann@example.com\n\n重新登录请运行: tovik login\n")) << text;
  ExpectSignedOut();
}

TEST_F(LogoutTest, CloudRefusalIsAWarning) {
  SignIn();
  cloud_.On("DELETE", "/api/user/devices", {.status = 401});
  ASSERT_TRUE(Run(Deps()));
  // A 401 goes through the API error mapping and becomes a warning, not a failure.
  EXPECT_NE(out_.str().find("警告: 清除云端设备信息失败: API 错误 [UNAUTHORIZED]: 未授权访问\n"), std::string::npos);
  ExpectSignedOut();
}

TEST_F(LogoutTest, NoStopWithoutAnInstalledService) {
  SignIn();
  cloud_.On("DELETE", "/api/user/devices", {.status = 204});
  // With the service reported as not installed, Stop is skipped.
  manager_.installed = false;
  ASSERT_TRUE(Run(Deps()));
  EXPECT_EQ(manager_.stops, 0);

  SignIn();
  LogoutDeps deps = Deps();
  // A factory that returns no manager still lets logout succeed and sign out.
  deps.new_manager = [](const std::string&) { return std::unique_ptr<service::Manager>(); };
  ASSERT_TRUE(Run(deps));
  ExpectSignedOut();
}

TEST_F(LogoutTest, UnreadableConfigFails) {
  // Truncated JSON makes loading fail before the manager factory is ever called.
  testing::WriteFile(config::GetConfigPath(), "[1,2", 0600);
  auto result = Run(Deps());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message().rfind("加载配置失败: ", 0), 0u) << result.error().message();
  EXPECT_EQ(factory_calls_, 0);
}

}  // namespace
}  // namespace tovik::cmd
