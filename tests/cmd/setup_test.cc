/*
 * Tests the interactive setup command, both as a whole and one step at a time. It runs on a
 * temporary home with fake tailscale, sudo, systemctl and mosh programs on an isolated PATH, and
 * with a fake cloud that answers login start, login poll and the device report. Full runs pass
 * scripted answers to runSetup and inspect the printed transcript, the saved configuration and the
 * recorded cloud requests. RunStep runs a single step over a fresh LineReader and a context that a
 * test may adjust. The tests pin resume behaviour on later runs, the yes/no answer rules, saving
 * of partial progress when a step fails, and helpers for dev-mode detection, SSH port lookup and
 * username checks.
 */
#include "cmd/setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "cmd/setup_steps.h"
#include "config/defaults.h"
#include "config/loader.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace tovik::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using tovik::testing::FakeCloud;
using tovik::testing::JsonResponse;

// The step reads "1.4.0" from both version lines, which is why a later transcript shows 1.4.0 for
// client and server.
constexpr const char* kMoshVersion = "mosh 1.4.0 [build mosh 1.4.0]";
constexpr const char* kMoshServerVersion = "mosh-server (mosh 1.4.0) [build mosh 1.4.0]";

struct RunOutcome {
  // The result and the full transcript are kept together, so a failed assertion can print both.
  Result<void> result;
  std::string out;
};

// A machine with Tailscale up, password-less sudo, systemd, mosh and a
// cloud that approves the login at the first poll.
class SetupTest : public tovik::testing::TempHomeTest {
 protected:
  // USER fixes the default offered at the SSH username prompt. Clearing the WSL and display
  // variables makes platform detection see plain Linux with no desktop session.
  SetupTest() {
    IsolatePath();
    SetEnv("USER", "alice");
    SetEnv("WSL_DISTRO_NAME", std::nullopt);
    SetEnv("WSL_INTEROP", std::nullopt);
    SetEnv("DISPLAY", std::nullopt);
    SetEnv("WAYLAND_DISPLAY", std::nullopt);
    InstallFakes();
  }

  void InstallFakes() {
    // status succeeds and ip prints a fixed address; any other subcommand exits 0 silently.
    FakeScript("tailscale", "case \"$1\" in status) exit 0;; ip) echo 100.64.0.7;; esac\n");
    // The fake drops a leading -n and runs the rest, so both the non-interactive sudo check and
    // any privileged command succeed.
    FakeScript("sudo", "[ \"$1\" = -n ] && shift\n\"$@\"\n");
    FakeProgram("systemctl");
    FakeProgram("mosh", kMoshVersion);
    FakeProgram("mosh-server", kMoshServerVersion);

    // An interval of 0 lets polling start at once, and the poll route approves on its first
    // request.
    cloud_.On("POST", "/api/cli/login/start",
              JsonResponse(200, {{"loginId", "L1"},
                                 {"verificationUrl", "https://cloud.test/approve?id=L1"},
                                 {"expiresIn", 600},
                                 {"interval", 0}}));
    cloud_.On("POST", "/api/cli/login/poll",
              JsonResponse(200, {{"accessToken", "tok-1"},
                                 {"refreshToken", "ref-1"},
                                 {"expiresIn", 3600},
                                 {"user", {{"id", "u-42"}, {"email", "alice@example.com"}, {"username", "alice"}}}}));
    // The reply's deviceId equals the user id and isNewDevice is true, which makes the step print
    // "新设备已注册".
    cloud_.On("PUT", "/api/user/device",
              JsonResponse(200, {{"success", true},
                                 {"data", {{"deviceId", "u-42"}, {"isNewDevice", true}, {"deviceCount", 1}}}}));
  }

  // apt whose `bash -c` install line puts both mosh programs on PATH.
  void FakeAptInstallingMosh() {
    FakeProgram("apt");
    // The bash fake writes mosh and mosh-server scripts into the bin directory, each printing
    // "<name> 1.4.0", so the version check after the install finds them.
    FakeScript("bash", "for p in mosh mosh-server; do printf '#!/bin/sh\\necho \"%s 1.4.0\"\\n' $p > \"" + bin_dir() +
                           "/$p\"; /bin/chmod +x \"" + bin_dir() + "/$p\"; done\n");
  }

  // The executable lives under the temporary home, away from any CMakeCache.txt and without a
  // .test suffix, so it is not treated as dev mode.
  std::string Exe() const { return HomePath("opt/tovik/tovik"); }

  // max_retries 0 makes a refused request fail on the first try, the 1 ms poll delay keeps login
  // fast, and can_open_browser reports that no browser is available.
  SetupContext Context(std::ostream& out) const {
    return SetupContext{
        .out = out,
        .executable_path = Exe(),
        .cloud = {.base_url = cloud_.url(), .retry = {.max_retries = 0}},
        .login = {.poll_delay = std::chrono::milliseconds(1),
                  .timeout = std::chrono::seconds(20),
                  .can_open_browser = [] { return false; }},
    };
  }

  // Each input line answers the next prompt in order; an empty string means end of input at every
  // prompt.
  RunOutcome RunSetup(const std::string& input, bool force = false) {
    std::istringstream in(input);
    std::ostringstream out;
    Result<void> result = runSetup(SetupOptions{.force = force}, in, Context(out));
    return {std::move(result), out.str()};
  }

  struct StepOutcome {
    Result<bool> skipped;
    std::string out;
  };
  // One step on its own over scripted answers; `adjust` changes the context.
  StepOutcome RunStep(SetupStepFunc step, config::Config& config, const std::string& input,
                      const std::function<void(SetupContext&)>& adjust = {}) {
    std::istringstream in(input);
    std::ostringstream out;
    LineReader reader(in);
    SetupContext ctx = Context(out);
    if (adjust) adjust(ctx);
    // The step edits config in place and returns true when it skipped its work.
    Result<bool> skipped = step(config, ctx, reader);
    return {std::move(skipped), out.str()};
  }

  // A configuration as a complete earlier run leaves it.
  config::Config SignedIn() const {
    config::Config c = config::DefaultConfig();
    c.auth.token = "tok-old";
    c.auth.refresh_token = "ref-old";
    c.auth.expires_at = Now().Add(std::chrono::hours(24));
    c.auth.token_type = "Bearer";
    c.user = {"u-42", "alice@example.com", "alice"};
    c.pc_info.ssh_username = "deploy";
    return c;
  }

  static config::Config Stored() {
    // Reads the file back from disk; if that fails it records a test failure and returns a default
    // Config so the caller can go on.
    auto c = config::Load();
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message());
    return c ? *c : config::Config{};
  }

  FakeCloud cloud_;
};

TEST_F(SetupTest, FirstRunCompletesAndSecondRunResumesWithSkips) {
  // Answers: "deploy" as SSH username, "y" to install the service, and an empty line, meaning yes,
  // to notifications; mosh is already present, so its step asks nothing.
  RunOutcome first = RunSetup("deploy\ny\n\n");
  ASSERT_TRUE(first.result) << first.result.error().message() << "\n" << first.out;
  EXPECT_THAT(first.out, Not(HasSubstr("检测到已有登录记录")));
  EXPECT_THAT(first.out, HasSubstr("登录成功: alice@example.com\n"));
  EXPECT_THAT(first.out, HasSubstr("\nSSH 登录用户名 [alice]: 正在上报设备信息到云端...\n新设备已注册 (ID: u-42)\n"));
  EXPECT_THAT(first.out, HasSubstr("\n✓ 初始化完成！\n"));

  config::Config saved = Stored();
  EXPECT_EQ(saved.auth.token, "tok-1");
  EXPECT_EQ(saved.auth.refresh_token, "ref-1");
  EXPECT_EQ(saved.auth.token_type, "Bearer");
  EXPECT_FALSE(saved.auth.IsExpired());
  EXPECT_EQ(saved.user, (config::UserInfo{"u-42", "alice@example.com", "alice"}));
  EXPECT_EQ(saved.pc_info.tailscale_ip, "100.64.0.7");
  EXPECT_EQ(saved.pc_info.ssh_username, "deploy");
  EXPECT_EQ(saved.pc_info.username, "alice");
  EXPECT_EQ(saved.pc_info.platform, "linux");
  EXPECT_FALSE(saved.pc_info.hostname.empty());
  EXPECT_FALSE(saved.pc_info.last_seen.IsZero());
  EXPECT_TRUE(saved.services.systemd_enabled);
  EXPECT_FALSE(saved.services.launchd_enabled);
  EXPECT_TRUE(saved.notify.enabled && saved.notify.cloud_push && saved.notify.local_notification);
  EXPECT_EQ(tovik::testing::FileMode(config::GetConfigPath()), 0600);
  EXPECT_THAT(tovik::testing::ReadFileOrEmpty(HomePath(".config/systemd/user/tovik.service")),
              HasSubstr("ExecStart=" + Exe() + " daemon"));
  EXPECT_THAT(tovik::testing::ReadFileOrEmpty(HomePath(".claude/settings.json")),
              HasSubstr(Exe() + " notify hook --tool=claude --event=stop"));

  const auto reports = cloud_.Requests("PUT", "/api/user/device");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Header("Authorization"), "Bearer tok-1");
  const Json body = reports[0].JsonBody();
  EXPECT_EQ(body.value("deviceId", ""), "u-42");
  EXPECT_EQ(body.value("tailscaleIp", ""), "100.64.0.7");
  EXPECT_EQ(body.value("sshPort", 0), 22);
  EXPECT_EQ(body.value("sshUsername", ""), "deploy");
  EXPECT_EQ(body.value("platform", ""), "linux");
  // No tmux sessions are reported by setup, so the key is absent from the body.
  EXPECT_FALSE(body.contains("tmuxSessions"));

  cloud_.On("PUT", "/api/user/device",
            JsonResponse(200, {{"success", true}, {"data", {{"deviceId", "other"}, {"isNewDevice", false}}}}));
  // An empty line accepts resuming, then "n" declines the service and the notifications; the
  // stored username means that prompt is not asked.
  RunOutcome second = RunSetup("\nn\nn\n");
  ASSERT_TRUE(second.result) << second.result.error().message() << "\n" << second.out;
  EXPECT_EQ(second.out,
            "\n检测到已有登录记录（alice@example.com）。\n"
            "是否继续当前初始化？[Y/n]: \n"
            "\n=== 步骤 1/6: 环境检查 ===\n"
            "检查 Tailscale...\n"
            "  ✓ Tailscale 正在运行\n"
            "检查 sudo 权限...\n"
            "  ✓ sudo 权限可用\n"
            "  Tailscale IP: 100.64.0.7\n"
            "\n=== 步骤 2/6: OAuth 登录 ===\n"
            "已登录 (alice@example.com)，跳过\n"
            "  ✓ 已跳过（已完成）\n"
            "\n=== 步骤 3/6: 上报设备信息 ===\n"
            "正在上报设备信息到云端...\n"
            "设备信息已更新 (ID: u-42)\n"
            "\n=== 步骤 4/6: 安装 mosh ===\n"
            "mosh 已安装 (客户端: 1.4.0, 服务端: 1.4.0))\n"
            "  ✓ 已跳过（已完成）\n"
            "\n=== 步骤 5/6: 安装系统服务 ===\n"
            "\n是否安装开机自启服务？[Y/n]: 跳过系统服务安装\n"
            "  ✓ 已跳过（已完成）\n"
            "\n=== 步骤 6/6: 配置通知 ===\n"
            "\n是否启用 AI 工具通知？[Y/n]: 跳过通知配置\n"
            "  ✓ 已跳过（已完成）\n"
            "\n=== 保存配置 ===\n"
            "\n✓ 初始化完成！\n"
            "\n下一步：\n"
            "  tovik status    - 查看运行状态\n"
            "  tovik doctor    - 诊断配置问题\n"
            "  tovik restart   - 重启服务（立即启动心跳和通知）\n"
            "\n提示: 系统服务将在下次系统启动时自动运行。\n"
            "如需立即启动后台服务，请运行 'tovik restart'。\n");
  // Still one login start in total: the second run reused the stored token.
  EXPECT_EQ(cloud_.Count("POST", "/api/cli/login/start"), 1u);
  // Declining leaves the switches of the first run as they were.
  saved = Stored();
  EXPECT_EQ(saved.auth.token, "tok-1");
  EXPECT_TRUE(saved.services.systemd_enabled);
  EXPECT_TRUE(saved.notify.enabled);
}

TEST_F(SetupTest, EndOfInputAtEveryPromptMeansYesAndTheDefaultUser) {
  // WSL without mosh: every one of the five prompts is asked.
  SetEnv("WSL_DISTRO_NAME", "Debian");
  // With both mosh programs gone, the install path runs.
  std::remove((bin_dir() + "/mosh").c_str());
  std::remove((bin_dir() + "/mosh-server").c_str());
  FakeAptInstallingMosh();
  // -l lists an empty table and any other use swallows the table written to it. The run reports
  // the service installed while systemd_enabled stays false.
  FakeScript("crontab", "[ \"$1\" = -l ] && exit 0\n/bin/cat > /dev/null\n");
  config::Config stored = SignedIn();
  // An empty stored username makes the username prompt appear.
  stored.pc_info.ssh_username.clear();
  ASSERT_TRUE(config::Save(stored));

  RunOutcome run = RunSetup("");
  ASSERT_TRUE(run.result) << run.result.error().message() << "\n" << run.out;
  for (const char* prompt : {"是否继续当前初始化？[Y/n]: \n", "\nSSH 登录用户名 [alice]: \n", "是否继续？[Y/n]: \n",
                             "\n是否安装开机自启服务？[Y/n]: \n", "\n是否启用 AI 工具通知？[Y/n]: \n"}) {
    EXPECT_THAT(run.out, HasSubstr(prompt));
  }
  EXPECT_THAT(run.out, HasSubstr("\n检测到 WSL 环境。\nmosh-server 将安装在 WSL Linux 子系统中。\n"
                                 "Android 客户端将连接此 WSL 环境（Tailscale IP）。\n"
                                 "如需管理 Windows 宿主机，请在 Windows 上单独安装 mosh-server。\n"));
  EXPECT_THAT(run.out, HasSubstr("正在安装 mosh（需要 sudo 权限）...\n请在接下来的提示中输入密码。\n"));
  EXPECT_THAT(run.out, HasSubstr("系统服务安装成功\n"));
  EXPECT_THAT(Calls("bash"), ::testing::ElementsAre(std::vector<std::string>{
                                 "-c", "sudo apt update && sudo apt install -y mosh"}));
  // The stored token is still valid, so no login starts.
  EXPECT_EQ(cloud_.Count("POST", "/api/cli/login/start"), 0u);

  config::Config saved = Stored();
  EXPECT_EQ(saved.pc_info.ssh_username, "alice");
  EXPECT_EQ(saved.pc_info.platform, "linux");
  EXPECT_FALSE(saved.services.systemd_enabled);
  EXPECT_FALSE(saved.services.launchd_enabled);
  EXPECT_TRUE(saved.notify.enabled);
}

TEST_F(SetupTest, ResumeQuestionKeepsOrStartsOver) {
  struct Case {
    std::string name;
    std::string email;
    std::string answer;
    bool want_login;
    std::string want_text;
  };
  // Answers are trimmed and case-insensitive: " No " starts over, and an empty line keeps the
  // stored state. An empty stored email shows "未知用户".
  const std::vector<Case> cases = {
      {"keep", "alice@example.com", "y\n", false, "\n检测到已有登录记录（alice@example.com）。\n是否继续当前初始化？[Y/n]: \n"},
      {"unknown user", "", "\n", false, "\n检测到已有登录记录（未知用户）。\n"},
      {"start over", "alice@example.com", " No \n", true,
       "是否继续当前初始化？[Y/n]: \n将覆盖现有配置，重新开始初始化。\n提示: 如需完全清理，可先运行 'tovik uninstall'。\n\n"
       "\n=== 步骤 1/6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config stored = SignedIn();
    stored.user.email = c.email;
    // The existing inline comment covers the 999; starting over must bring it back to the default.
    stored.heartbeat.interval = 999;  // not written by setup: shows whether the file was reset
    ASSERT_TRUE(config::Save(stored));
    const size_t logins = cloud_.Count("POST", "/api/cli/login/start");

    RunOutcome run = RunSetup(c.answer + "n\nn\n");
    ASSERT_TRUE(run.result) << run.result.error().message() << "\n" << run.out;
    EXPECT_THAT(run.out, StartsWith("\n检测到已有登录记录"));
    EXPECT_THAT(run.out, HasSubstr(c.want_text));
    // cloud_ counts across cases, so only the increase from this case is compared.
    EXPECT_EQ(cloud_.Count("POST", "/api/cli/login/start") - logins, c.want_login ? 1u : 0u);
    EXPECT_EQ(Stored().heartbeat.interval, c.want_login ? config::kDefaultHeartbeatInterval : 999);
  }
}

TEST_F(SetupTest, ForceStartsFreshWithoutAsking) {
  config::Config stored = SignedIn();
  stored.heartbeat.interval = 999;
  ASSERT_TRUE(config::Save(stored));

  // Force skips the resume question and resets the configuration. The first line answers the SSH
  // username prompt with its default, and the two "n" lines decline the service and the
  // notifications.
  RunOutcome run = RunSetup("\nn\nn\n", /*force=*/true);
  ASSERT_TRUE(run.result) << run.result.error().message() << "\n" << run.out;
  EXPECT_THAT(run.out, StartsWith("强制模式: 将重新执行所有步骤\n\n=== 步骤 1/6: 环境检查 ===\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("检测到已有登录记录")));
  EXPECT_THAT(run.out, HasSubstr("\nSSH 登录用户名 [alice]: "));
  EXPECT_EQ(cloud_.Count("POST", "/api/cli/login/start"), 1u);
  config::Config saved = Stored();
  EXPECT_EQ(saved.auth.token, "tok-1");
  EXPECT_EQ(saved.heartbeat.interval, config::kDefaultHeartbeatInterval);
}

TEST_F(SetupTest, UnparsableConfigurationIsReplacedSilently) {
  // A configuration that does not parse is treated as absent: there is no resume question and no
  // error, and a fresh login overwrites it.
  tovik::testing::WriteFile(config::GetConfigPath(), "{ not json", 0600);
  RunOutcome run = RunSetup("\nn\nn\n");
  ASSERT_TRUE(run.result) << run.result.error().message() << "\n" << run.out;
  EXPECT_THAT(run.out, StartsWith("\n=== 步骤 1/6: 环境检查 ===\n"));
  EXPECT_EQ(Stored().auth.token, "tok-1");
}

TEST_F(SetupTest, StepFailureSavesWhatWasGatheredAndStops) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string title;
    std::string error;  // whole message, or its start when `prefix`
    bool prefix = false;
  };
  // Each arrange breaks one step in order; the login case maps 403 with a code and message into
  // the text, and a 401 with an empty body becomes the UNAUTHORIZED code. Removing mosh under an
  // isolated PATH also leaves no package manager, and the systemd error is matched by prefix
  // because more text follows the exit status.
  const std::vector<Case> cases = {
      {"no tailscale", [&] { std::remove((bin_dir() + "/tailscale").c_str()); }, "环境检查",
       "tailscale 未运行: tailscale 命令未找到\n请确保 Tailscale 已安装并登录"},
      {"tailscale stopped", [&] { FakeProgram("tailscale", "", 1); }, "环境检查",
       "tailscale 未运行: exit status 1\n请确保 Tailscale 已安装并登录"},
      {"login refused",
       [&] { cloud_.On("POST", "/api/cli/login/start", JsonResponse(403, {{"code", "NO"}, {"message", "关闭"}})); },
       "OAuth 登录", "登录失败: 启动登录失败: API 错误 [NO]: 关闭"},
      {"report refused",
       [&] { cloud_.On("PUT", "/api/user/device", JsonResponse(401, Json::object())); }, "上报设备信息",
       "上报设备信息失败: API 错误 [UNAUTHORIZED]: 未授权访问"},
      {"no package manager", [&] { std::remove((bin_dir() + "/mosh").c_str()); }, "安装 mosh",
       "安装 mosh 失败: 未检测到支持的包管理器（需要 apt/dnf/yum/pacman/zypper/apk 之一）\n请手动安装 mosh 后继续"},
      {"systemd refuses", [&] { FakeProgram("systemctl", "", 1, "Failed to connect to bus"); }, "安装系统服务",
       "安装系统服务失败: 重载 systemd 配置失败: exit status 1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh HOME, so a configuration saved by an earlier failing case cannot
    // trigger the resume question.
    tovik::testing::TempDir home;
    SetEnv("HOME", home.path());
    c.arrange();

    RunOutcome run = RunSetup("deploy\n\n\n");
    ASSERT_FALSE(run.result);
    const std::string& message = run.result.error().message();
    if (c.prefix) {
      EXPECT_THAT(message, StartsWith(c.error));
    } else {
      EXPECT_EQ(message, c.error);
    }
    // Whatever step fails, the transcript ends with the step's title, the same error text and a
    // note that progress was saved.
    EXPECT_THAT(run.out, ::testing::EndsWith("\n步骤 " + c.title + " 失败: " + message +
                                             "\n\n配置已保存，您可以稍后运行 'tovik setup' 继续。\n"));
    EXPECT_TRUE(config::Exists());
    EXPECT_EQ(tovik::testing::FileMode(config::GetConfigPath()), 0600);

    // Cases may delete or replace fakes and cloud routes, so all of them are restored before the
    // next case.
    InstallFakes();
  }
}

TEST_F(SetupTest, ReportFailureAfterLoginKeepsTheTokensForTheNextRun) {
  // Login succeeds, but the report then fails with a server error.
  cloud_.On("PUT", "/api/user/device", JsonResponse(500, Json::object()));
  RunOutcome first = RunSetup("deploy\n");
  ASSERT_FALSE(first.result);
  config::Config saved = Stored();
  EXPECT_EQ(saved.auth.token, "tok-1");
  EXPECT_EQ(saved.pc_info.ssh_username, "deploy");
  EXPECT_EQ(saved.pc_info.tailscale_ip, "100.64.0.7");

  InstallFakes();
  // The username was saved by the failed run, so the three empty lines answer resume, the service
  // and the notifications, all with yes.
  RunOutcome second = RunSetup("\n\n\n");
  ASSERT_TRUE(second.result) << second.result.error().message() << "\n" << second.out;
  EXPECT_THAT(second.out, HasSubstr("已登录 (alice@example.com)，跳过\n  ✓ 已跳过（已完成）\n"));
  EXPECT_THAT(second.out, Not(HasSubstr("SSH 登录用户名")));
  EXPECT_EQ(cloud_.Count("POST", "/api/cli/login/start"), 1u);
}


TEST_F(SetupTest, YesNoAnswersOfTheNotifyStep) {
  struct Case {
    std::string answer;
    bool yes;
  };
  // After trimming, only "n" and "no" in any case decline; "nope", "否", an empty line and end of
  // input all count as yes.
  const std::vector<Case> cases = {{"N\n", false}, {"No\n", false}, {" no \n", false}, {"nope\n", true},
                                   {"否\n", true},  {"y\n", true},   {"\n", true},      {"", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("answer: [" + c.answer + "]");
    config::Config config = config::DefaultConfig();
    // All three switches start off, so a yes visibly turns each one on.
    config.notify.enabled = config.notify.cloud_push = config.notify.local_notification = false;
    StepOutcome step = RunStep(stepConfigureNotify, config, c.answer);
    ASSERT_TRUE(step.skipped);
    EXPECT_EQ(*step.skipped, !c.yes);
    EXPECT_EQ(config.notify.enabled, c.yes);
    EXPECT_EQ(config.notify.cloud_push, c.yes);
    EXPECT_EQ(config.notify.local_notification, c.yes);
    const std::string prompt = "\n是否启用 AI 工具通知？[Y/n]: ";
    // Typed answers are not echoed, so their newline never shows; at end of input the step prints
    // the newline itself.
    const std::string line_end = c.answer.empty() ? "\n" : "";
    EXPECT_EQ(step.out, prompt + line_end + (c.yes ? "AI 工具通知已启用\n" : "跳过通知配置\n"));
  }
}

TEST_F(SetupTest, HookInjectionFailureOnlyWarns) {
  // A broken settings file makes the claude hook install fail.
  tovik::testing::WriteFile(HomePath(".claude/settings.json"), "{ broken");
  // Answers: "deploy" as username, "n" to the service, "y" to notifications.
  RunOutcome run = RunSetup("deploy\nn\ny\n");
  ASSERT_TRUE(run.result) << run.result.error().message() << "\n" << run.out;
  EXPECT_THAT(run.out, HasSubstr("警告: 注入通知钩子失败: some hooks failed to install: [install claude hook: "));
  EXPECT_THAT(run.out, Not(HasSubstr("AI 工具通知已启用")));
  config::Config saved = Stored();
  // The success line is not printed, but the switches are still saved on and the whole run
  // succeeds.
  EXPECT_TRUE(saved.notify.enabled && saved.notify.cloud_push && saved.notify.local_notification);
}

TEST_F(SetupTest, ServiceStepSkips) {
  tovik::testing::TempDir build;
  tovik::testing::WriteFile(build.Join("CMakeCache.txt"), "CMAKE_PROJECT_NAME:STATIC=tovik\n");
  // This text is printed without any prompt, as are the lines for the empty path.
  const std::string dev_lines = std::string("检测到开发模式，服务安装已跳过。\n如需安装服务，请先编译并安装 tovik：\n  ") +
                                kInstallCommand + "\n然后重新运行 'tovik setup' 配置服务。\n";
  struct Case {
    std::string name;
    std::string path;
    std::string answer;
    bool no_manager;
    std::string want_out;
  };
  // A ".test" suffix or a CMakeCache.txt above the executable counts as dev mode. An empty path
  // cannot be placed, so the step skips without a prompt. Declining and a factory that returns no
  // manager both skip after the prompt.
  const std::vector<Case> cases = {
      {"test executable", "/usr/local/bin/tovik.test", "y\n", false, dev_lines},
      {"build tree", build.Join("src/cmd/tovik"), "y\n", false, dev_lines},
      {"unknown path", "", "y\n", false, "无法确定 tovik 可执行文件路径，服务安装已跳过。\n"},
      {"declined", Exe(), "n\n", false, "\n是否安装开机自启服务？[Y/n]: 跳过系统服务安装\n"},
      {"no manager", Exe(), "y\n", true, "\n是否安装开机自启服务？[Y/n]: 当前平台不支持自动安装服务\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config config = config::DefaultConfig();
    StepOutcome step = RunStep(stepInstallService, config, c.answer, [&](SetupContext& ctx) {
      ctx.executable_path = c.path;
      if (c.no_manager) ctx.new_manager = [](const std::string&) { return std::unique_ptr<service::Manager>(); };
    });
    ASSERT_TRUE(step.skipped);
    EXPECT_TRUE(*step.skipped);
    EXPECT_EQ(step.out, c.want_out);
    EXPECT_FALSE(config.services.systemd_enabled);
  }
  // No skip path may reach systemctl.
  EXPECT_TRUE(Calls("systemctl").empty());
}

TEST_F(SetupTest, DevModeIsABuildTreeOrATestExecutable) {
  tovik::testing::TempDir root;
  tovik::testing::WriteFile(root.Join("build/CMakeCache.txt"), "");
  tovik::testing::WriteFile(root.Join("other/readme"), "");
  struct Case {
    std::string path;
    bool dev;
  };
  // An empty CMakeCache.txt in the parent or grandparent directory marks a build tree, while one
  // in a sibling directory does not. Only the exact ".test" suffix counts, so ".tests" does not.
  const std::vector<Case> cases = {
      {root.Join("build/tovik"), true},        {root.Join("build/tests/test_cmd"), true},
      {root.Join("other/tovik"), false},       {"/usr/local/bin/tovik", false},
      {"/usr/local/bin/setup.test", true},     {"/usr/local/bin/tovik.tests", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isDevMode(c.path), c.dev);
  }
}

TEST_F(SetupTest, SSHPortDetection) {
  struct Case {
    std::string name;
    std::string script;  // body of the fake sshd; empty: no sshd
    int64_t port;
  };
  // The output is searched for a line whose first field is "port" and whose second field is a
  // number in port range; leading whitespace and trailing fields are tolerated. A port inside a
  // listenaddress does not count, and a nonzero exit discards the output, so 22 is used.
  const std::vector<Case> cases = {
      {"no sshd", "", 22},
      {"configured port", "printf 'listenaddress 0.0.0.0:22\\nport 2200\\n'\n", 2200},
      {"bad line skipped", "printf '  port abc\\nport\\n port 70000\\n\\tport 2022 extra\\n'\n", 2022},
      {"no port line", "printf 'permitrootlogin no\\n'\n", 22},
      {"sshd fails", "echo 'port 2200'; exit 255\n", 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((bin_dir() + "/sshd").c_str());
    if (!c.script.empty()) FakeScript("sshd", c.script);
    EXPECT_EQ(detectSSHPort(), c.port);
  }

  // Only a stored port of 0 asks sshd.
  config::Config config = SignedIn();
  config.pc_info.ssh_port = 0;
  FakeScript("sshd", "echo 'port 2200'\n");
  // Removing the call log makes the count below start from zero.
  std::remove((bin_dir() + "/sshd.calls").c_str());
  StepOutcome step = RunStep(stepReportDevice, config, "");
  ASSERT_TRUE(step.skipped) << step.skipped.error().message();
  EXPECT_EQ(cloud_.Requests("PUT", "/api/user/device").back().JsonBody().value("sshPort", 0), 2200);
  // The detected port goes only into the report; the stored value stays 0, so it is looked up
  // again next time.
  EXPECT_EQ(config.pc_info.ssh_port, 0);
  EXPECT_EQ(Calls("sshd").size(), 1u);
}

TEST_F(SetupTest, SSHUsernameIsTrimmedAndChecked) {
  struct Case {
    std::string input;
    std::string want;
    int warnings;
  };
  // Input is trimmed, and an empty line takes USER as the default. A name with a leading dash or
  // inner whitespace gets a warning and the prompt is asked again; end of input after a rejected
  // name falls back to the default.
  const std::vector<Case> cases = {
      {"  Bob \n", "Bob", 0},
      {"\n", "alice", 0},
      {"-oProxyCommand=x\nsvc user\nbob\n", "bob", 2},
      {"bad name", "alice", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    config::Config config = SignedIn();
    config.pc_info.ssh_username.clear();
    StepOutcome step = RunStep(stepReportDevice, config, c.input);
    ASSERT_TRUE(step.skipped) << step.skipped.error().message();
    EXPECT_FALSE(*step.skipped);
    EXPECT_EQ(config.pc_info.ssh_username, c.want);
    size_t warnings = 0;
    // at is advanced past each match so the search moves on, counting every warning line.
    for (size_t at = 0; (at = step.out.find("  ⚠ 用户名不能包含空白或控制字符", at)) != std::string::npos; ++at) {
      ++warnings;
    }
    EXPECT_EQ(warnings, static_cast<size_t>(c.warnings));
    EXPECT_EQ(cloud_.Requests("PUT", "/api/user/device").back().JsonBody().value("sshUsername", ""), c.want);
  }
}

TEST_F(SetupTest, ReportWithoutTokenOrUserID) {
  config::Config config = config::DefaultConfig();
  StepOutcome step = RunStep(stepReportDevice, config, "");
  ASSERT_FALSE(step.skipped);
  // Without a token the step fails before any request is sent.
  EXPECT_EQ(step.skipped.error().message(), "未登录，请先完成登录");
  EXPECT_EQ(cloud_.Count("PUT", "/api/user/device"), 0u);

  config = SignedIn();
  config.user.id.clear();
  config.pc_info.hostname = "box-1";
  step = RunStep(stepReportDevice, config, "");
  ASSERT_TRUE(step.skipped) << step.skipped.error().message();
  // With no user id, the hostname becomes the device id.
  EXPECT_EQ(cloud_.Requests("PUT", "/api/user/device").back().JsonBody().value("deviceId", ""), "box-1");
  EXPECT_EQ(step.out, "正在上报设备信息到云端...\n新设备已注册 (ID: box-1)\n");
}

TEST_F(SetupTest, EnvironmentStepWarnsWithoutSudoAndKeepsAnOldAddress) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string sudo_line;
    std::string want_ip;
  };
  // A sudo failure only prints a warning. When "tailscale ip" fails, the stored address is kept
  // and no IP line is printed.
  const std::vector<Case> cases = {
      {"all there", [] {}, "  ✓ sudo 权限可用\n", "100.64.0.7"},
      {"sudo wants a password",
       [&] {
         FakeProgram("sudo", "", 1, "sudo: a password is required");
         FakeScript("tailscale", "[ \"$1\" = ip ] && exit 1\nexit 0\n");
       },
       "  ⚠ 无 sudo 权限，mosh 安装可能失败\n", "100.64.0.1"},
      {"no sudo", [&] { std::remove((bin_dir() + "/sudo").c_str()); }, "  ⚠ 无 sudo 权限，mosh 安装可能失败\n",
       "100.64.0.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases replace or delete fakes, so each one starts from the full set.
    InstallFakes();
    c.arrange();
    config::Config config = config::DefaultConfig();
    config.pc_info.tailscale_ip = "100.64.0.1";
    StepOutcome step = RunStep(stepCheckEnv, config, "");
    ASSERT_TRUE(step.skipped) << step.skipped.error().message();
    EXPECT_FALSE(*step.skipped);
    // The IP line is missing exactly when the stored address was kept, which only the case with a
    // failing ip command does.
    const std::string ip_line = c.want_ip == "100.64.0.1" ? "" : "  Tailscale IP: " + c.want_ip + "\n";
    EXPECT_EQ(step.out, "检查 Tailscale...\n  ✓ Tailscale 正在运行\n检查 sudo 权限...\n" + c.sudo_line + ip_line);
    EXPECT_EQ(config.pc_info.tailscale_ip, c.want_ip);
    EXPECT_EQ(config.pc_info.platform, "linux");
    EXPECT_EQ(config.pc_info.username, "alice");
    EXPECT_FALSE(config.pc_info.arch.empty());
    EXPECT_FALSE(config.pc_info.os_version.empty());
  }
}

TEST_F(SetupTest, MoshStep) {
  struct Case {
    std::string name;
    bool wsl;
    std::string answer;
    bool want_skipped;
    std::string want_out;
  };
  // On plain Linux the step installs without a prompt, so the "n" is never read; under WSL an
  // empty answer means yes and "no" skips.
  const std::vector<Case> cases = {
      {"linux installs without asking", false, "n\n", false,
       "正在安装 mosh（需要 sudo 权限）...\n请在接下来的提示中输入密码。\n检测到包管理器：apt\n"},
      {"wsl asks and installs", true, "\n", false, "\n在 WSL 中安装 mosh-server...\n是否继续？[Y/n]: 正在安装 mosh"},
      {"wsl declined", true, "no\n", true, "\n在 WSL 中安装 mosh-server...\n是否继续？[Y/n]: 跳过 mosh 安装\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFakes();
    // Only the client is removed; a missing client alone is enough to trigger the install.
    std::remove((bin_dir() + "/mosh").c_str());  // only the server: still installs
    FakeAptInstallingMosh();
    SetEnv("WSL_DISTRO_NAME", c.wsl ? std::optional<std::string>("Debian") : std::nullopt);
    config::Config config = config::DefaultConfig();
    StepOutcome step = RunStep(stepInstallMosh, config, c.answer);
    ASSERT_TRUE(step.skipped) << step.skipped.error().message();
    EXPECT_EQ(*step.skipped, c.want_skipped);
    EXPECT_THAT(step.out, StartsWith(c.want_out));
    if (!c.want_skipped) {
      EXPECT_THAT(step.out, HasSubstr("mosh 安装成功"));
    }
  }
}

TEST_F(SetupTest, FailedSavesAreReported) {
  // A regular file stands where saving needs a directory, so every save attempt fails.
  tovik::testing::WriteFile(HomePath(".marlu"), "not a directory");
  RunOutcome done = RunSetup("deploy\nn\nn\n");
  ASSERT_FALSE(done.result);
  EXPECT_THAT(done.result.error().message(), StartsWith("保存配置失败: "));
  // All steps pass and only the final save fails, so the transcript stops at its header.
  EXPECT_THAT(done.out, ::testing::EndsWith("\n=== 保存配置 ===\n"));

  std::remove((bin_dir() + "/tailscale").c_str());
  // Here a step fails and the save that follows also fails: the failure is reported as a warning,
  // and the "configuration saved" note is not printed.
  RunOutcome failed = RunSetup("");
  ASSERT_FALSE(failed.result);
  EXPECT_THAT(failed.out, HasSubstr("\n步骤 环境检查 失败: tailscale 未运行: "));
  EXPECT_THAT(failed.out, HasSubstr("\n警告: 保存配置失败: "));
  EXPECT_THAT(failed.out, Not(HasSubstr("配置已保存")));
}

}  // namespace
}  // namespace tovik::cmd
