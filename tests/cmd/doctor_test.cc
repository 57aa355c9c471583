/*
 * Runs runDoctor against a temporary home and a PATH holding only the programs each test fakes,
 * and checks the exact report it prints for the Tailscale, Config, Service and mosh checks.
 * HealthyMachine fakes every tool and saves a default config with a token, so all four checks
 * pass. Each test then breaks one piece (the config file, or a scripted systemctl) and compares
 * the output with and without the fix option, along with any files the fix changed. Run always
 * passes empty input, a false last Streams flag and the Linux probe, and returns only stdout.
 */
#include "cmd/doctor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "config/defaults.h"
#include "config/loader.h"
#include "support/temp_home.h"

namespace tovik::cmd {
namespace {

using ::testing::HasSubstr;

// Probe that sets only the platform name "linux"; every other platform::Info field keeps its
// default.
platform::Info Linux() {
  platform::Info info;
  info.platform = "linux";
  return info;
}

class DoctorCommandTest : public testing::TempHomeTest {
 protected:
  // IsolatePath runs before any test body, so EmptyMachineWithFix sees none of the tools that
  // HealthyMachine would otherwise fake.
  DoctorCommandTest() { IsolatePath(); }

  void HealthyMachine() {
    // The fake prints an address only for its ip subcommand and exits 0 for every argument; the
    // doctor reports that address as the connected IP.
    FakeScript("tailscale", "[ \"$1\" = ip ] && echo 100.64.0.7\nexit 0\n");
    // The status text carries an "Active: active (running)" line, which the Service check reports
    // as running.
    FakeProgram("systemctl", "● tovik.service\n   Active: active (running) since Tue");
    FakeProgram("mosh", "mosh 1.4.0 [build mosh 1.4.0]");
    FakeProgram("mosh-server", "mosh-server 1.4.0 [build mosh 1.4.0]");
    config::Config c = config::DefaultConfig();
    c.auth.token = "token";
    // An ASSERT inside a void helper only returns from the helper, so the calling test keeps
    // running if Save fails.
    ASSERT_TRUE(config::Save(c));
  }

  std::string Run(bool fix) {
    std::istringstream in;
    std::ostringstream out, err;
    DoctorOptions options;
    options.fix = fix;
    // runDoctor is expected to succeed even when checks report errors, as in EmptyMachineWithFix;
    // only the printed report differs.
    EXPECT_TRUE(runDoctor(options, Streams{in, out, err, false}, Linux));
    return out.str();
  }
};

TEST_F(DoctorCommandTest, HealthyMachine) {
  HealthyMachine();
  EXPECT_EQ(Run(false),
            "\n=== tovik Doctor ===\n\n"
            " ✓ [Tailscale] Tailscale 已连接 (IP: 100.64.0.7)\n"
            " ✓ [Config] 配置文件正常\n"
            " ✓ [Service] tovik 服务正在运行\n"
            " ✓ [mosh] mosh 已安装 (客户端：1.4.0, 服务端：1.4.0)\n"
            "\n Summary: 4 passed (total: 4)\n\n ✓ 所有检查通过\n");
}

TEST_F(DoctorCommandTest, EmptyMachineWithFix) {
  const std::string out = Run(true);
  EXPECT_EQ(out,
            "\n=== tovik Doctor ===\n\n"
            " ✗ [Tailscale] Tailscale 未安装。请访问 https://tailscale.com/download 安装\n"
            " ⚠ [Config] 配置文件不存在。请运行 'tovik setup' 进行初始化\n"
            " ⚠ [Service] 当前平台不支持系统服务，需要手动管理\n"
            " ⚠ [mosh] mosh 未完整安装。请运行 'tovik setup' 进行安装\n"
            "\n Summary: 3 warning(s), 1 error(s) (total: 4)\n\n ✗ 存在错误，请修复后重试\n");
  // Nothing was written for the missing file.
  EXPECT_FALSE(testing::PathExists(HomePath(".marlu")));
}

TEST_F(DoctorCommandTest, WrongModeAndBrokenContent) {
  HealthyMachine();
  // The file is both unparsable and world-readable, so the plain run and the fixing run report
  // different problems for the same file.
  const std::string path = testing::WriteFile(HomePath(".marlu/config.json"), "{broken", 0644);

  // Without fix, only the unsafe mode is reported, as a warning.
  EXPECT_THAT(Run(false), HasSubstr(" ⚠ [Config] 配置文件权限不安全 (644)，应为 0600\n ✓ [Service]"));
  EXPECT_EQ(testing::FileMode(path), 0644);

  // With fix, the parse error is reported, but the mode is still repaired.
  const std::string fixed = Run(true);
  EXPECT_THAT(fixed, HasSubstr(" ✗ [Config] 配置文件格式错误: "));
  // The fix notice is an indented line directly after the Config line and before the Service
  // check.
  EXPECT_THAT(fixed, HasSubstr("\n      ✓ 已自动修复\n ✓ [Service]"));
  // The Config check still counts as one error after the mode repair, because the parse error
  // remains.
  EXPECT_THAT(fixed, HasSubstr("Summary: 3 passed, 1 error(s) (total: 4)"));
  EXPECT_EQ(testing::FileMode(path), 0600);
}

TEST_F(DoctorCommandTest, StoppedUserUnitIsStarted) {
  HealthyMachine();
  // The user unit runs once `systemctl --user start tovik` has been called; no system unit exists.
  const std::string started = bin_dir() + "/started";
  // Only the user unit's start and status are recognised. Status reports running once start has
  // created the marker file, and every other call, including the system-level query, fails with
  // exit 4.
  FakeScript("systemctl",
             "case \"$*\" in\n"
             "  '--user start tovik') : > '" +
                 started +
                 "'; exit 0;;\n"
                 "  '--user status tovik') [ -e '" +
                 started +
                 "' ] && { echo 'Active: active (running)'; exit 0; }; exit 3;;\n"
                 "  *) echo 'Unit tovik.service could not be found.' >&2; exit 4;;\n"
                 "esac\n");

  // Before the fix the stopped unit is a warning. The fixing run starts it and then reports it
  // running, with the fix notice after.
  EXPECT_THAT(Run(false), HasSubstr(" ⚠ [Service] tovik 系统级服务未运行。请运行 'tovik daemon'\n ✓ [mosh]"));
  EXPECT_THAT(Run(true), HasSubstr(" ✓ [Service] tovik 服务正在运行\n      ✓ 已自动修复\n ✓ [mosh]"));
}

TEST_F(DoctorCommandTest, FailedServiceFixIsShownTwice) {
  HealthyMachine();
  // Every systemctl call exits 5 with this stderr. The fix error is therefore added to the warning
  // line and also printed as its own failure line.
  FakeProgram("systemctl", "", 5, "Failed to connect to bus");
  EXPECT_THAT(
      Run(true),
      HasSubstr(" ⚠ [Service] tovik 系统级服务未运行。请运行 'tovik daemon' (修复失败: exit status 5: Failed to "
                "connect to bus)\n      ✗ 修复失败: exit status 5: Failed to connect to bus\n"));
}

}  // namespace
}  // namespace tovik::cmd
