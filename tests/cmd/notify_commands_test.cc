/*
 * Tests the notify subcommands on, off, status, alerts, test, repair and hook
 * install/uninstall/list against a temporary home. The fixture holds one HookManager bound to
 * kBinary that writes its messages to the same out_ stream. It also holds a PlatformProbe whose
 * proc_version file contains a plain Linux version line, with both WSL variables cleared. Helpers
 * read and clear the output, load the saved config, edit only its notify section, and report per
 * tool whether a hook is installed. Tests compare exact output, saved settings and hook state. An
 * unreadable or unsavable config stops a command before it prints or touches hooks, while hook
 * errors in on and off only warn.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "cmd/notify/handlers.h"
#include "config/loader.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace tovik::cmd::notify {
namespace {

using testing::ReadFileOrEmpty;
using testing::WriteFile;

// Executable path the fixture's hooks point at; RepairAfterTheExecutableMoved checks that it
// replaces an older path.
constexpr const char* kBinary = "/usr/local/bin/tovik";

class NotifyCommandsTest : public testing::TempHomeTest {
 protected:
  NotifyCommandsTest() {
    SetEnv("WSL_DISTRO_NAME", std::nullopt);
    SetEnv("WSL_INTEROP", std::nullopt);
    // Probe reads this file instead of the real one.
    probe_.proc_version = WriteFile(HomePath("proc_version"), "Linux version 6.1.0\n");
  }

  // Streams are built on each call, so a test that sets color_ affects every later command.
  Streams S() { return Streams{in_, out_, err_, color_}; }
  // Returns and clears out_, so each check sees only the latest command's output, including
  // anything hooks_ wrote.
  std::string Out() {
    std::string text = out_.str();
    out_.str("");
    return text;
  }
  config::Config Loaded() {
    auto cfg = config::Load();
    EXPECT_TRUE(cfg) << cfg.error().message();
    // A load failure is recorded by the EXPECT, and an empty Config is returned so the test can
    // continue.
    return cfg ? *cfg : config::Config{};
  }
  // Load, edit and save of the notify section only; the other sections stay as saved.
  void SaveNotify(const std::function<void(config::NotifyConfig&)>& change) {
    config::Config cfg = Loaded();
    change(cfg.notify);
    ASSERT_TRUE(config::Save(cfg));
  }
  // Per-tool state in GetStatus order. The three-element vectors below follow the tool order that
  // runHookList prints.
  std::vector<bool> Installed() {
    std::vector<bool> installed;
    for (const auto& status : hooks_.GetStatus()) installed.push_back(status.installed);
    return installed;
  }
  // Invalid JSON in the first tool's settings file makes that tool's hook install and uninstall
  // fail while the other two succeed.
  void BreakClaudeSettings() { WriteFile(HomePath(".claude/settings.json"), "{ not json"); }

  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
  bool color_ = false;
  // hooks_ writes to out_, so its own messages show up in Out() together with the command's.
  tovik::notify::HookManager hooks_{kBinary, &out_};
  tovik::notify::PlatformProbe probe_;
};

constexpr const char* kOnOutput =
    "正在安装通知钩子...\n✓ 通知功能已启用\n\n支持的通知类型:\n  • 云端推送 (cloud_push)\n"
    "  • 本地通知 (local_notification)\n\n使用 'tovik notify status' 查看详细状态\n";

TEST_F(NotifyCommandsTest, OnAndOff) {
  // Every flag starts off, so runOn must switch all three on.
  SaveNotify([](config::NotifyConfig& n) { n.enabled = n.cloud_push = n.local_notification = false; });
  ASSERT_TRUE(runOn(S(), hooks_));
  EXPECT_EQ(Out(), kOnOutput);
  config::NotifyConfig n = Loaded().notify;
  EXPECT_TRUE(n.enabled && n.cloud_push && n.local_notification);
  // on installs hooks for all three tools.
  EXPECT_EQ(Installed(), (std::vector<bool>{true, true, true}));

  ASSERT_TRUE(runOff(S(), hooks_));
  EXPECT_EQ(Out(), "正在移除通知钩子...\n✓ 通知功能已禁用\n");
  n = Loaded().notify;
  EXPECT_FALSE(n.enabled || n.cloud_push || n.local_notification);
  EXPECT_EQ(Installed(), (std::vector<bool>{false, false, false}));
}

TEST_F(NotifyCommandsTest, HookFailuresInOnAndOffOnlyWarn) {
  BreakClaudeSettings();
  ASSERT_TRUE(runOn(S(), hooks_));
  std::string out = Out();
  // The hook error is printed as a warning right after the first line. The command still succeeds,
  // saves enabled, and leaves only the first tool without a hook.
  EXPECT_EQ(out.rfind("正在安装通知钩子...\n警告: 安装钩子失败: some hooks failed to install: [", 0), 0u) << out;
  EXPECT_NE(out.find("\n✓ 通知功能已启用\n"), std::string::npos);
  EXPECT_TRUE(Loaded().notify.enabled);
  EXPECT_EQ(Installed(), (std::vector<bool>{false, true, true}));

  ASSERT_TRUE(runOff(S(), hooks_));
  out = Out();
  EXPECT_EQ(out.rfind("正在移除通知钩子...\n警告: 移除钩子失败: some hooks failed to uninstall: [", 0), 0u) << out;
  // off still ends with the disabled message and saves enabled=false despite the failed uninstall.
  EXPECT_TRUE(out.ends_with("\n✓ 通知功能已禁用\n"));
  EXPECT_FALSE(Loaded().notify.enabled);
}

TEST_F(NotifyCommandsTest, UnreadableConfigurationStopsBeforePrinting) {
  WriteFile(config::GetConfigPath(), "{ broken", 0600);
  // Every command that reads the config fails with the parse error, prints nothing, and installs
  // no hook.
  const std::vector<std::pair<std::string, std::function<Result<void>()>>> commands = {
      {"on", [&] { return runOn(S(), hooks_); }},
      {"off", [&] { return runOff(S(), hooks_); }},
      {"status", [&] { return runStatus(S(), hooks_, probe_); }},
      {"alerts", [&] { return runAlerts({}, {}, S()); }},
      {"alerts --list", [&] { return runAlerts({.list = true}, {}, S()); }},
      {"test", [&] { return runTest({}, S(), std::nullopt, probe_); }},
  };
  // Structured bindings give each command's label for SCOPED_TRACE and the callable to run.
  for (const auto& [name, run] : commands) {
    SCOPED_TRACE(name);
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message().rfind("加载配置失败: 解析配置文件失败: ", 0), 0u) << failed.error().message();
    EXPECT_EQ(Out(), "");
  }
  EXPECT_EQ(Installed(), (std::vector<bool>{false, false, false}));
}

TEST_F(NotifyCommandsTest, UnsavableConfigurationLeavesHooksAlone) {
  ASSERT_TRUE(config::Save(Loaded()));
  // Creating a directory at the config path plus ".tmp" makes every Save fail, while the config
  // itself still loads.
  std::filesystem::create_directories(config::GetConfigPath() + ".tmp");
  const std::vector<std::pair<std::string, std::function<Result<void>()>>> commands = {
      {"on", [&] { return runOn(S(), hooks_); }},
      {"off", [&] { return runOff(S(), hooks_); }},
      {"alerts stop", [&] { return runAlerts({}, {"stop"}, S()); }},
  };
  for (const auto& [name, run] : commands) {
    SCOPED_TRACE(name);
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message().rfind("保存配置失败: ", 0), 0u) << failed.error().message();
    // Each command fails with the save error before printing, so no hook is installed or removed.
    EXPECT_EQ(Out(), "");
  }
  EXPECT_EQ(Installed(), (std::vector<bool>{false, false, false}));
}

TEST_F(NotifyCommandsTest, StatusPlain) {
  // Only the first tool's hook is installed directly. Status shows it with its settings path and
  // marks the other two as not installed.
  ASSERT_TRUE(hooks_.installClaudeHook(home()));
  SaveNotify([](config::NotifyConfig& n) {
    n.cloud_push = false;
    n.sound_enabled = false;
    // Events are printed in saved order, inside brackets and separated by spaces.
    n.alerts = {"idle_prompt", "stop"};
  });
  ASSERT_TRUE(runStatus(S(), hooks_, probe_));
  EXPECT_EQ(Out(),
            "通知功能状态\n============\n"
            "  总开关:      已启用\n  云端推送:    已禁用\n  本地通知:    已启用\n  声音提示:    已禁用\n"
            "  已启用工具:  [claude codex gemini]\n  已启用事件:  [idle_prompt stop]\n"
            "\n钩子安装状态:\n  ✓ claude\t" +
                HomePath(".claude/settings.json") + "\n  ✗ codex\t未安装\n  ✗ gemini\t未安装\n" +
                "\n通知器可用性:\n  本地通知器:  可用\n");
}

TEST_F(NotifyCommandsTest, StatusColoursOnlyTheValues) {
  // With colour on, only values and status marks are wrapped in ANSI codes. Red marks the disabled
  // master switch and a missing hook, yellow marks disabled cloud push, and green marks enabled or
  // available items.
  color_ = true;
  ASSERT_TRUE(hooks_.installGeminiHook(home()));
  SaveNotify([](config::NotifyConfig& n) {
    n.enabled = false;
    n.cloud_push = false;
    n.local_notification = true;
  });
  ASSERT_TRUE(runStatus(S(), hooks_, probe_));
  const std::string out = Out();
  for (const std::string& line : {
           std::string("  总开关:      \x1b[31m已禁用\x1b[0m\n"),
           std::string("  云端推送:    \x1b[33m已禁用\x1b[0m\n"),
           std::string("  本地通知:    \x1b[32m已启用\x1b[0m\n"),
           std::string("  \x1b[31m✗\x1b[0m claude\t未安装\n"),
           "  \x1b[32m✓\x1b[0m gemini\t" + HomePath(".gemini/settings.json") + "\n",
           std::string("  本地通知器:  \x1b[32m可用\x1b[0m\n"),
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
  }
  // Labels and the header carry no colour codes.
  EXPECT_EQ(out.rfind("通知功能状态\n============\n", 0), 0u);
}

TEST_F(NotifyCommandsTest, Alerts) {
  struct Step {
    std::string name;
    AlertsOptions options;
    std::vector<std::string> events;
    std::string want_out;
    std::vector<std::string> want_saved;
  };
  const std::string known =
      "可用的事件类型:\n  idle_prompt       - 任务空闲等待输入\n  permission_prompt - 权限请求提示\n"
      "  stop              - 任务停止\n  notification      - 通知事件\n";
  // The steps share one saved config and run in order. Without names, the current set is listed
  // (default idle_prompt). Names replace the set. --list prints the known types, ignores names and
  // saves nothing. Unknown and repeated names are saved exactly as given.
  const std::vector<Step> steps = {
      {"default list", {}, {}, "当前监听的事件类型:\n  ✓ idle_prompt\n", {"idle_prompt"}},
      {"set two", {}, {"idle_prompt", "stop"}, "已设置监听的事件类型: [idle_prompt stop]\n", {"idle_prompt", "stop"}},
      {"show them", {}, {}, "当前监听的事件类型:\n  ✓ idle_prompt\n  ✓ stop\n", {"idle_prompt", "stop"}},
      {"--list ignores names", {.list = true}, {"bogus"}, known, {"idle_prompt", "stop"}},
      {"unknown and repeated kept",
       {},
       {"bogus", "bogus"},
       "已设置监听的事件类型: [bogus bogus]\n",
       {"bogus", "bogus"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(runAlerts(step.options, step.events, S()));
    EXPECT_EQ(Out(), step.want_out);
    EXPECT_EQ(Loaded().notify.alerts, step.want_saved);
  }

  // An empty saved list is shown as the default idle_prompt.
  SaveNotify([](config::NotifyConfig& n) { n.alerts.clear(); });
  ASSERT_TRUE(runAlerts({}, {}, S()));
  EXPECT_EQ(Out(), "当前监听的事件类型:\n  ✓ idle_prompt\n");
}

TEST_F(NotifyCommandsTest, TestCommand) {
  testing::FakeCloud cloud;
  // max_retries is 0, so a failing push answer is reported without a retry.
  const api::ClientSettings settings{.base_url = cloud.url(), .retry = {.max_retries = 0}};
  auto run = [&](const TestOptions& options) {
    EXPECT_TRUE(runTest(options, S(), settings, probe_));
    return Out();
  };

  // Without a token the cloud test reports that the user is not signed in, and no push is sent.
  EXPECT_EQ(run({.cloud = true}), "正在测试云端推送...\n  ✗ 未登录，无法测试云端推送\n\n测试完成\n");

  FakeProgram("notify-send");
  // With notify-send faked, local delivery succeeds and its exact argument list is recorded.
  EXPECT_EQ(run({.local = true}), "正在测试本地通知...\n  ✓ 本地通知发送成功\n\n测试完成\n");
  EXPECT_EQ(Calls("notify-send").back(),
            (std::vector<std::string>{"--urgency=normal", "--app-name=Marlu", "--expire-time=5000", "Marlu 测试通知",
                                      "这是一条测试通知消息"}));

  config::Config cfg = Loaded();
  cfg.auth.token = "tok-1";
  ASSERT_TRUE(config::Save(cfg));
  cloud.On("POST", "/api/notify/push", testing::JsonResponse(200, {{"success", true}}));
  // With no flag set, both channels are tested, local first. The given title and message go into
  // the push body alongside fixed type, tool and event fields.
  EXPECT_EQ(run({.title = "T", .message = "M"}),
            "正在测试本地通知...\n  ✓ 本地通知发送成功\n正在测试云端推送...\n  ✓ 云端推送发送成功\n\n测试完成\n");
  const auto pushes = cloud.Requests("POST", "/api/notify/push");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(pushes[0].JsonBody(),
            Json::parse(R"({"type":"code_notify","tool":"tovik","event":"test","title":"T","message":"M"})"));

  // Removing the fake and isolating PATH again makes local delivery fail with an exec error. The
  // cloud now answers success false with a message, which is shown as the push failure.
  std::filesystem::remove(bin_dir() + "/notify-send");
  IsolatePath();
  cloud.On("POST", "/api/notify/push", testing::JsonResponse(200, {{"success", false}, {"message", "offline"}}));
  EXPECT_EQ(run({}),
            "正在测试本地通知...\n  ✗ 本地通知失败: local notification failed: notify-send failed: exec: "
            "\"notify-send\": executable file not found in $PATH, stderr: \n"
            "正在测试云端推送...\n  ✗ 云端推送失败: cloud push returned failure: offline\n\n测试完成\n");
}

TEST_F(NotifyCommandsTest, RepairReportsWhatItFixed) {
  // Only the first tool was installed before repair, so only the other two get a "fixed" line.
  ASSERT_TRUE(hooks_.installClaudeHook(home()));
  ASSERT_TRUE(runRepair(S(), hooks_));
  EXPECT_EQ(Out(),
            "正在修复通知钩子...\n\n钩子修复结果:\n  claude: ✓ 已安装\n  codex: ✓ 已安装\n    → 已修复\n"
            "  gemini: ✓ 已安装\n    → 已修复\n\n✓ 钩子修复完成\n");
}

TEST_F(NotifyCommandsTest, RepairAfterTheExecutableMoved) {
  // A second manager installs hooks that point at an old path; the Out() call that follows
  // discards its messages.
  tovik::notify::HookManager old_hooks{"/opt/old/tovik", &out_};
  ASSERT_TRUE(old_hooks.Install());
  Out();
  ASSERT_TRUE(runRepair(S(), hooks_));
  const std::string out = Out();
  EXPECT_NE(out.find("  claude: ✓ 已安装\n  codex: "), std::string::npos) << out;
  EXPECT_NE(out.find("  gemini: ✓ 已安装\n\n✓ 钩子修复完成\n"), std::string::npos) << out;
  // The first tool's hook, already installed with the old path, is not reported as fixed, yet its
  // settings now name kBinary instead of the old path.
  EXPECT_EQ(out.find("  claude: ✓ 已安装\n    → 已修复"), std::string::npos) << out;
  EXPECT_NE(ReadFileOrEmpty(HomePath(".claude/settings.json")).find(kBinary), std::string::npos);
  EXPECT_EQ(ReadFileOrEmpty(HomePath(".claude/settings.json")).find("/opt/old/tovik"), std::string::npos);
}

TEST_F(NotifyCommandsTest, RepairFailure) {
  BreakClaudeSettings();
  auto failed = runRepair(S(), hooks_);
  ASSERT_FALSE(failed);
  // The repair error is returned and only the opening line is printed.
  EXPECT_EQ(failed.error().message().rfind("修复钩子失败: some hooks failed to install: [", 0), 0u);
  EXPECT_EQ(Out(), "正在修复通知钩子...\n");
}

TEST_F(NotifyCommandsTest, HookInstallUninstallAndList) {
  struct Step {
    std::string name;
    std::function<Result<void>()> run;
    std::string want_out;
    std::vector<bool> want_installed;
  };
  const std::vector<Step> steps = {
      {"install one word installs all",
       [&] {
         return runHookInstall({"claude", "extra"}, S(), hooks_);
       },
       "正在安装钩子到 claude...\n✓ 已安装钩子到 claude\n",
       {true, true, true}},
      {"uninstall all",
       [&] { return runHookUninstall({}, S(), hooks_); },
       "正在从所有 AI 工具移除钩子...\n✓ 钩子已移除\n",
       {false, false, false}},
      {"install all",
       [&] { return runHookInstall({}, S(), hooks_); },
       "正在安装钩子到所有 AI 工具...\n✓ 钩子安装完成\n",
       {true, true, true}},
      {"uninstall with a word",
       [&] { return runHookUninstall({"whatever"}, S(), hooks_); },
       "正在从 whatever 移除钩子...\n✓ 已从 whatever 移除钩子\n",
       {false, false, false}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.run());
    EXPECT_EQ(Out(), step.want_out);
    EXPECT_EQ(Installed(), step.want_installed);
  }

  // After installing only the second tool's hook, the list marks it installed and prints each
  // tool's config file path.
  ASSERT_TRUE(hooks_.installCodexHook(home()));
  ASSERT_TRUE(runHookList(S(), hooks_));
  EXPECT_EQ(Out(),
            "AI 工具钩子状态:\n\n  ✗ claude\t未安装\n  ✓ codex\t已安装\n  ✗ gemini\t未安装\n\n配置文件位置:\n"
            "  claude: " +
                HomePath(".claude/settings.json") + "\n  codex: " + HomePath(".codex/config.toml") +
                "\n  gemini: " + HomePath(".gemini/settings.json") + "\n");
}

TEST_F(NotifyCommandsTest, HookInstallAndUninstallFailures) {
  BreakClaudeSettings();
  // Install and uninstall errors fail the command after its progress line has been printed.
  auto install = runHookInstall({"claude"}, S(), hooks_);
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error().message().rfind("安装钩子失败: some hooks failed to install: [", 0), 0u);
  EXPECT_EQ(Out(), "正在安装钩子到 claude...\n");

  auto uninstall = runHookUninstall({}, S(), hooks_);
  ASSERT_FALSE(uninstall);
  EXPECT_EQ(uninstall.error().message().rfind("移除钩子失败: some hooks failed to uninstall: [", 0), 0u);
  EXPECT_EQ(Out(), "正在从所有 AI 工具移除钩子...\n");
}

}  // namespace
}  // namespace tovik::cmd::notify
