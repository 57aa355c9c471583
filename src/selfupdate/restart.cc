/*
 * After an update, decides whether a daemon is running by trying three probes: process list, user
 * systemd unit, and launchd job. If one is running, restarts it through the service manager built
 * by the given factory. Every outcome, including failures, is printed on `out` instead of being
 * returned.
 */
#include "selfupdate/restart.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <vector>

#include "base/strings.h"
#include "platform/exec.h"

namespace tovik::selfupdate {
namespace {

// Standard output of a probe that exited 0; nothing otherwise.
std::optional<std::string> probe(const std::string& name, std::vector<std::string> args) {
  platform::CommandOutcome run = platform::Run({.name = name, .args = std::move(args)});
  // Any outcome other than ok, such as a non-zero exit or a command that could not start, gives
  // nullopt, and the caller counts that as not running.
  if (!run.ok()) return std::nullopt;
  return run.result.stdout_text;
}

}  // namespace

bool isDaemonRunning() {
  // The probes are tried in order and the first positive one decides. pgrep -f matches against the
  // full command line, not only the process name.
  if (auto out = probe("pgrep", {"-f", "tovik daemon"}); out && !TrimSpace(*out).empty()) return true;
  if (auto out = probe("systemctl", {"--user", "is-active", "tovik"}); out && TrimSpace(*out) == "active") return true;
  if (auto out = probe("launchctl", {"list", "com.marlu.tovik"}); out && !out->empty()) return true;
  return false;
}

void autoRestartDaemonIfNeeded(const std::string& executable, const service::ManagerFactory& factory,
                               std::ostream& out) {
  if (executable.empty() || !isDaemonRunning()) return;
  fmt::print(out, "检测到 daemon 正在运行，正在自动重启...\n");

  // An empty factory and a factory that returns null are both treated as a platform without
  // service management.
  std::unique_ptr<service::Manager> manager = factory ? factory(executable) : nullptr;
  if (!manager) {
    fmt::print(out, "警告: 当前平台不支持服务管理，请手动重启 daemon\n");
    return;
  }
  if (!manager->IsInstalled()) {
    fmt::print(out, "警告: 服务未安装，请手动重启 daemon\n");
    return;
  }
  if (auto r = manager->Restart(); !r) {
    fmt::print(out, "警告: daemon 自动重启失败: {}\n请手动运行: tovik restart\n", r.error().message());
    return;
  }
  fmt::print(out, "✓ daemon 已自动重启\n");
}

}  // namespace tovik::selfupdate
