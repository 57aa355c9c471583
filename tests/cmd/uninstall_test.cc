/*
 * Tests the uninstall command end to end. runUninstall reads a confirmation from the input stream,
 * then stops and removes the user systemd unit, strips the program's notification hooks from other
 * tools' settings and deletes ~/.marlu. The fixture builds a home that holds a unit file,
 * configuration, logs and three tools' settings, then installs the hooks into them. systemctl is
 * faked so its calls can be read back with Calls. Failures after confirmation are printed as
 * warnings while the remaining steps still run, so Run expects a successful result in every case.
 */
#include "cmd/uninstall.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "notify/hook.h"
#include "service/systemd.h"
#include "support/temp_home.h"

namespace tovik::cmd {
namespace {

using Argv = std::vector<std::string>;

constexpr const char* kBinary = "/usr/local/bin/tovik";
constexpr const char* kPrompt = "确定要卸载 tovik 吗？此操作不可恢复。[y/N]: ";
constexpr const char* kDone = "✓ tovik 已卸载\n\n注意: 二进制文件需要手动删除:\n  rm /usr/local/bin/tovik\n";

// HOME holds a systemd unit, our hooks beside other tools' settings, and ~/.marlu.
class UninstallTest : public testing::TempHomeTest {
 protected:
  UninstallTest() {
    IsolatePath();
    // The fake systemctl prints "enabled", so the manager treats the unit as installed.
    FakeProgram("systemctl", "enabled");
    testing::WriteFile(UnitPath(), "[Unit]\n");
    testing::WriteFile(HomePath(".marlu/config.json"), "{}\n", 0600);
    testing::WriteFile(HomePath(".marlu/logs/tovik.log"), "log\n", 0600);
    testing::WriteFile(
        tovik::notify::ClaudeConfigPath(home()),
        R"({"model":"opus","hooks":{"Stop":[{"hooks":[{"type":"command","command":"afplay done.wav"}]}]}})");
    testing::WriteFile(tovik::notify::CodexConfigPath(home()), "model = \"o3\"\n");
    testing::WriteFile(tovik::notify::GeminiConfigPath(home()), R"({"theme":"dark"})");
    std::ostringstream ignored;
    // HookManager writes its entries beside the settings written above; its messages are
    // discarded.
    if (auto installed = tovik::notify::HookManager(kBinary, &ignored).Install(); !installed) {
      ADD_FAILURE() << installed.error().message();
    }
  }

  std::string UnitPath() const { return HomePath(".config/systemd/user/tovik.service"); }

  std::string Run(const std::string& input, service::ManagerFactory factory = Systemd()) {
    std::istringstream in(input);
    std::ostringstream out, err;
    // Standard error is kept in err_ for the tests that check warnings, and standard output is
    // returned.
    auto result = runUninstall(Streams{in, out, err}, kBinary, factory);
    EXPECT_TRUE(result.has_value());
    err_ = err.str();
    return out.str();
  }

  static service::ManagerFactory Systemd() {
    // A real systemd manager, so its systemctl calls reach the fake program and are recorded.
    return [](const std::string& path) { return service::NewSystemdManager(path); };
  }

  bool AnyHookOfOurs() const {
    for (const auto& path : {tovik::notify::ClaudeConfigPath(home()), tovik::notify::CodexConfigPath(home()),
                             tovik::notify::GeminiConfigPath(home())}) {
      // If any of the three files contains "notify hook", a hook of ours has survived.
      if (testing::ReadFileOrEmpty(path).find("notify hook") != std::string::npos) return true;
    }
    return false;
  }

  std::string err_;
};

TEST_F(UninstallTest, ConfirmedRemovesServiceHooksAndConfigurationOnly) {
  ASSERT_TRUE(AnyHookOfOurs());
  const std::string out = Run("Yes \n");
  EXPECT_EQ(out, std::string(kPrompt) + "正在卸载系统服务...\n正在移除通知钩子...\n正在删除配置文件...\n" + kDone);
  EXPECT_EQ(err_, "");

  // The enabled check comes first, then stop, disable and a daemon reload; stop appears twice in
  // the recorded sequence.
  EXPECT_EQ(Calls("systemctl"), (std::vector<Argv>{{"--user", "is-enabled", "tovik"},
                                                   {"--user", "stop", "tovik"},
                                                   {"--user", "stop", "tovik"},
                                                   {"--user", "disable", "tovik"},
                                                   {"--user", "daemon-reload"}}));
  EXPECT_EQ(testing::FileMode(UnitPath()), -1);
  EXPECT_EQ(testing::FileMode(HomePath(".marlu")), -1);
  EXPECT_FALSE(AnyHookOfOurs());
  // Other tools' settings survive.
  const std::string claude = testing::ReadFileOrEmpty(tovik::notify::ClaudeConfigPath(home()));
  // The settings files are rewritten with a space after each colon, so the other tools' values are
  // searched for in that form.
  EXPECT_NE(claude.find("\"model\": \"opus\""), std::string::npos) << claude;
  EXPECT_NE(claude.find("afplay done.wav"), std::string::npos) << claude;
  EXPECT_NE(testing::ReadFileOrEmpty(tovik::notify::CodexConfigPath(home())).find("model = \"o3\""), std::string::npos);
  EXPECT_NE(testing::ReadFileOrEmpty(tovik::notify::GeminiConfigPath(home())).find("\"theme\": \"dark\""),
            std::string::npos);
}

TEST_F(UninstallTest, OnlyYOrYesConfirms) {
  struct Case {
    std::string input;
    bool confirms;
  };
  // Input is trimmed of surrounding whitespace and compared without case, and only y or yes
  // confirms. Empty input, partial or longer words and other answers decline, with or without a
  // final line feed.
  const std::vector<Case> cases = {
      {"", false},       {"\n", false},         {"n\n", false},  {"no\n", false}, {"yess\n", false},
      {"y es\n", false}, {"是\n", false},       {"ok\n", false}, {"n", false},    {"Y\n", true},
      {"YES\n", true},   {"  yes\t\r\n", true}, {"y", true},     {"Yes ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // A confirmed case deletes ~/.marlu, so the file is written again before each input.
    testing::WriteFile(HomePath(".marlu/config.json"), "{}\n", 0600);
    const std::string out = Run(c.input);
    // Input that ended without a line feed gets one after the prompt.
    const std::string prompt = std::string(kPrompt) + (c.input.ends_with('\n') ? "" : "\n");
    if (c.confirms) {
      // rfind at position 0 checks that the output begins with the prompt followed by the first
      // step.
      EXPECT_EQ(out.rfind(prompt + "正在卸载系统服务...\n", 0), 0u) << out;
      EXPECT_EQ(testing::FileMode(HomePath(".marlu")), -1);
    } else {
      EXPECT_EQ(out, prompt + "已取消\n");
      // A declined case leaves the configuration file in place with its 0600 mode.
      EXPECT_EQ(testing::FileMode(HomePath(".marlu/config.json")), 0600);
    }
  }
}

TEST_F(UninstallTest, DeclinedTouchesNothing) {
  EXPECT_EQ(Run("n\n"), std::string(kPrompt) + "已取消\n");
  EXPECT_TRUE(Calls("systemctl").empty());
  EXPECT_NE(testing::FileMode(UnitPath()), -1);
  EXPECT_TRUE(AnyHookOfOurs());
}

TEST_F(UninstallTest, NothingInstalledStillRemovesHooksAndConfiguration) {
  struct Case {
    std::string name;
    service::ManagerFactory factory;
  };
  const std::vector<Case> cases = {
      {"no manager for the platform", [](const std::string&) { return nullptr; }},
      {"unit disabled", Systemd()},
  };
  // systemctl now prints "disabled" and exits 1 on every call.
  FakeProgram("systemctl", "disabled", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(HomePath(".marlu/config.json"), "{}\n", 0600);
    EXPECT_EQ(Run("y\n", c.factory),
              std::string(kPrompt) + "正在卸载系统服务...\n正在移除通知钩子...\n正在删除配置文件...\n" + kDone);
    EXPECT_EQ(testing::FileMode(HomePath(".marlu")), -1);
    EXPECT_FALSE(AnyHookOfOurs());
  }
  // Only the enabled check is made, so nothing is stopped or disabled.
  for (const auto& call : Calls("systemctl")) EXPECT_EQ(call[1], "is-enabled");
  EXPECT_NE(testing::FileMode(UnitPath()), -1) << "a disabled unit is not ours to remove";
}

TEST_F(UninstallTest, FailuresAreWarningsAndEveryStepStillRuns) {
  // The enabled check succeeds, so stop and uninstall go ahead, and every other systemctl call
  // then fails with a bus message. The broken settings written next make hook removal fail as
  // well.
  FakeScript("systemctl", "case \"$2\" in is-enabled) exit 0;; *) echo 'Failed to connect to bus'; exit 1;; esac\n");
  testing::WriteFile(tovik::notify::ClaudeConfigPath(home()), "{ not json");
  const std::string out = Run("yes\n");
  // Each warning names the step and the underlying error and is followed by a blank line; the stop
  // and uninstall failures are reported separately.
  EXPECT_NE(out.find("正在卸载系统服务...\n"
                     "警告: 停止服务失败: exit status 1: Failed to connect to bus\n\n"
                     "警告: 卸载服务失败: 重载 systemd 配置失败: exit status 1: Failed to connect to bus\n\n"
                     "正在移除通知钩子...\n警告: 移除通知钩子失败: "),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with(std::string("正在删除配置文件...\n") + kDone)) << out;
  EXPECT_EQ(testing::FileMode(HomePath(".marlu")), -1);
  // The unit file is deleted even though the daemon reload failed.
  EXPECT_EQ(testing::FileMode(UnitPath()), -1);
  // The other tools were still cleaned.
  EXPECT_EQ(testing::ReadFileOrEmpty(tovik::notify::CodexConfigPath(home())).find("notify hook"), std::string::npos);
}

TEST_F(UninstallTest, AConfigurationDirectoryThatCannotBeRemovedIsAWarningOnStandardError) {
  if (geteuid() == 0) GTEST_SKIP() << "root removes read-only directories";
  // A read-only ~/.marlu keeps its contents from being deleted; the warning goes to standard
  // error, while standard output still reports completion.
  chmod(HomePath(".marlu").c_str(), 0500);
  const std::string out = Run("y\n");
  EXPECT_TRUE(out.ends_with(std::string("正在删除配置文件...\n") + kDone)) << out;
  EXPECT_EQ(err_.rfind("警告: 删除配置目录失败: ", 0), 0u) << err_;
}

}  // namespace
}  // namespace tovik::cmd
