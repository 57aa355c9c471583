#pragma once

#include <array>
#include <cstdint>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "cmd/line_reader.h"
#include "cmd/setup.h"
#include "config/config.h"

namespace tovik::cmd {

// A step changes the run's configuration in memory only. Its value is true
// when it reported itself skipped (already done, declined or not possible).
using SetupStepFunc = Result<bool> (*)(config::Config& config, const SetupContext& ctx, LineReader& reader);

struct SetupStep {
  const char* title;
  SetupStepFunc run;
};

// The steps in the order they run.
const std::array<SetupStep, 6>& SetupSteps();

// Tailscale must run (fails otherwise); sudo is only checked; records the
// machine facts (address, host, platform, architecture, OS, user).
Result<bool> stepCheckEnv(config::Config& config, const SetupContext& ctx, LineReader& reader);
// Browser login unless a valid token is stored. Fails with "登录失败: ...".
Result<bool> stepLogin(config::Config& config, const SetupContext& ctx, LineReader& reader);
// Reports this device to the cloud, asking for the SSH user once. Fails
// without a token or with "上报设备信息失败: ...".
Result<bool> stepReportDevice(config::Config& config, const SetupContext& ctx, LineReader& reader);
// Installs mosh unless both programs are present (asks first on WSL).
Result<bool> stepInstallMosh(config::Config& config, const SetupContext& ctx, LineReader& reader);
// Asks, then installs the background service; skipped in dev mode or where
// no manager exists. Fails with "安装系统服务失败: ...".
Result<bool> stepInstallService(config::Config& config, const SetupContext& ctx, LineReader& reader);
// Asks, then switches notifications on and injects the hooks; a hook failure
// only warns.
Result<bool> stepConfigureNotify(config::Config& config, const SetupContext& ctx, LineReader& reader);

// `tailscale status` succeeds; "tailscale 命令未找到" or the process status otherwise.
Result<void> checkTailscale(std::stop_token stop = {});
// `sudo -n true` succeeds (sudo usable without a password prompt).
Result<void> checkSudo(std::stop_token stop = {});
// The executable runs from a CMake build tree (a CMakeCache.txt in its
// directory or a parent) or is a test executable (name ends in ".test").
bool isDevMode(const std::string& path);
// The port from `sshd -T`; 22 when sshd is missing, fails or names none.
int64_t detectSSHPort();

// The command that installs this program, shown where setup refuses to
// install a service for a development build.
inline constexpr const char* kInstallCommand = "make build && sudo install -m 0755 build/tovik /usr/local/bin/tovik";

}  // namespace tovik::cmd
