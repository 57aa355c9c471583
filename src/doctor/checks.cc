/*
 * Diagnoses the machine for the doctor command. Each Run probes its subject afresh (tailscale and
 * its status, the configuration file, the tovik service under systemd or launchd, the mosh
 * programs). It turns every outcome into a result built by result, never into a Result error.
 * fixable is set only where Fix can act, and Fix repeats its own lookups.
 */
#include "doctor/checks.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/strings.h"
#include "config/loader.h"
#include "mosh/installer.h"
#include "platform/exec.h"

namespace tovik::doctor {
namespace {

// fixed and error stay unset here; only Doctor marks a result fixed or records a failed fix.
CheckResult result(std::string name, CheckStatus status, std::string message, bool fixable = false) {
  CheckResult r;
  r.name = std::move(name);
  r.status = status;
  r.message = std::move(message);
  r.fixable = fixable;
  return r;
}

}  // namespace

std::string_view String(CheckStatus status) {
  switch (status) {
    case StatusOK:
      return "OK";
    case StatusWarning:
      return "Warning";
    case StatusError:
      return "Error";
  }
  // Reached only for values outside the three enumerators, which the int-based enum can still hold
  // after a cast.
  return "Unknown";
}

OrderedJson ToJson(const CheckResult& r) {
  OrderedJson json = OrderedJson::object();
  json["name"] = r.name;
  // The status goes out as its integer, 0, 1 or 2, not as the String name.
  json["status"] = static_cast<int>(r.status);
  json["message"] = r.message;
  json["fixable"] = r.fixable;
  json["fixed"] = r.fixed;
  if (r.error) json["error"] = r.error->message();
  return json;
}

CheckResult TailscaleCheck::Run() {
  // The steps run in order and stop at the first failure: program missing, status command failing,
  // output containing "stopped", then no address; none of these results is fixable.
  if (!platform::CommandExists("tailscale")) {
    return result(Name(), StatusError, fmt::format("Tailscale 未安装。请访问 {} 安装", kTailscaleDownloadURL));
  }
  auto status = platform::RunCommand("tailscale", {"status"});
  if (!status) return result(Name(), StatusError, "Tailscale 未运行或未登录。请运行 'tailscale up' 登录");
  if (Contains(*status, "stopped"))
    return result(Name(), StatusError, "Tailscale 服务已停止。请运行 'tailscale up' 启动");
  auto ip = platform::GetTailscaleIP();
  if (!ip || ip->empty()) return result(Name(), StatusWarning, "Tailscale 已运行但未获取到 IP 地址。请检查网络连接");
  return result(Name(), StatusOK, fmt::format("Tailscale 已连接 (IP: {})", *ip));
}

Result<void> TailscaleCheck::Fix() { return Error("tailscale 需要手动安装和登录"); }

CheckResult ConfigCheck::Run() {
  const std::string path = config::GetConfigPath();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A missing file is only a warning and is not fixable; any other stat failure is an Error
    // carrying the errno text.
    if (errno == ENOENT) return result(Name(), StatusWarning, "配置文件不存在。请运行 'tovik setup' 进行初始化");
    return result(Name(), StatusError,
                  fmt::format("访问配置文件失败: {}", Error::FromErrno(errno, "stat " + path).message()));
  }
  // Only the permission bits are compared: mode 0644 prints as "644" and gives a fixable warning,
  // and the file is not parsed until the mode is exactly 0600.
  const unsigned bits = st.st_mode & 0777;
  if (bits != 0600) {
    return result(Name(), StatusWarning, fmt::format("配置文件权限不安全 ({:o})，应为 0600", bits), true);
  }
  auto loaded = config::Load();
  if (!loaded) return result(Name(), StatusError, fmt::format("配置文件格式错误: {}", loaded.error().message()));
  if (loaded->auth.token.empty()) return result(Name(), StatusWarning, "未登录。请运行 'tovik login' 登录");
  return result(Name(), StatusOK, "配置文件正常");
}

Result<void> ConfigCheck::Fix() {
  const std::string path = config::GetConfigPath();
  // chmod alone; a missing file makes it fail with the errno error.
  if (::chmod(path.c_str(), 0600) != 0) return Error::FromErrno(errno, "chmod " + path);
  return Ok();
}

CheckResult ServiceCheck::Run() {
  const platform::Info info = detect_();
  if (info.IsLinux() && platform::CommandExists("systemctl")) return systemdCheck();
  if (info.IsMacOS()) return launchdCheck();
  return result(Name(), StatusWarning, "当前平台不支持系统服务，需要手动管理");
}

CheckResult ServiceCheck::systemdCheck() const {
  CheckResult user = systemdProbe(true);
  // The user-level result wins only when it is OK; otherwise the system-level probe's result is
  // returned, whatever its status.
  if (user.status == StatusOK) return user;
  return systemdProbe(false);
}

CheckResult ServiceCheck::systemdProbe(bool user_level) const {
  auto out = user_level ? platform::RunCommand("systemctl", {"--user", "status", "tovik"})
                        : platform::RunCommand("systemctl", {"status", "tovik"});
  if (!out) {
    return result(Name(), StatusWarning,
                  fmt::format("tovik {}服务未运行。请运行 'tovik daemon'", user_level ? "用户级" : "系统级"), true);
  }
  if (Contains(*out, "active (running)")) return result(Name(), StatusOK, "tovik 服务正在运行");
  return result(Name(), StatusWarning, "tovik 服务状态异常", true);
}

CheckResult ServiceCheck::launchdCheck() const {
  auto out = platform::RunCommand("launchctl", {"list", "com.marlu.tovik"});
  if (!out) {
    return result(Name(), StatusWarning,
                  "tovik 服务未运行。请运行 'tovik daemon' 或 'launchctl load "
                  "~/Library/LaunchAgents/com.marlu.tovik.plist'",
                  true);
  }
  // Any non-empty listing counts as running; an empty one is a fixable warning.
  if (!out->empty()) return result(Name(), StatusOK, "tovik 服务正在运行");
  return result(Name(), StatusWarning, "tovik 服务状态未知", true);
}

Result<void> ServiceCheck::Fix() {
  // The user level counts only when both its start and a following status succeed; otherwise the
  // system-level start decides, and its error is returned as is.
  if (platform::RunCommand("systemctl", {"--user", "start", "tovik"}) &&
      platform::RunCommand("systemctl", {"--user", "status", "tovik"})) {
    return Ok();
  }
  auto system = platform::RunCommand("systemctl", {"start", "tovik"});
  if (!system) return system.error();
  return Ok();
}

CheckResult MoshCheck::Run() {
  mosh::InstallInfo info = mosh::Installer().CheckInstallation();
  if (!info.client_installed || !info.server_installed) {
    return result(Name(), StatusWarning, "mosh 未完整安装。请运行 'tovik setup' 进行安装");
  }
  return result(Name(), StatusOK,
                fmt::format("mosh 已安装 (客户端：{}, 服务端：{})", info.client_version, info.server_version));
}

Result<void> MoshCheck::Fix() { return Error("请运行 'tovik setup' 安装 mosh"); }

}  // namespace tovik::doctor
