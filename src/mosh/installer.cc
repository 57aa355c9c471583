/*
 * Detects and installs mosh. CheckInstallation probes mosh and mosh-server with --version through
 * runCommandWithContext, which turns a Context's deadline into a run timeout; parseVersion then
 * picks the version from the first output line. Install ignores its context. It picks the first
 * package manager found and refreshes the package list where the install line does not. It then
 * installs through sudo, re-probes under verify_timeout_, and reports each step on out_.
 */
#include "mosh/installer.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <tuple>
#include <utility>

#include "base/strings.h"

namespace tovik::mosh {
namespace {

using platform::CommandOutcome;

// Searched in this order and the first one found wins, so a host with both dnf and yum uses dnf.
constexpr std::array<const char*, 6> kManagers = {"dnf", "apt", "yum", "pacman", "zypper", "apk"};

// An outcome with exit code 1 and an error naming the manager, for names that have no command line
// here.
CommandOutcome unsupported(const std::string& manager) {
  CommandOutcome outcome;
  outcome.result.exit_code = 1;
  outcome.error = Errorf("不支持的包管理器: {}", manager);
  return outcome;
}

CommandOutcome sudo(std::vector<std::string> args) { return platform::RunCommandWithOutput("sudo", args); }

// Wraps with a full-width colon, which Wrap's "prefix: cause" cannot express.
Error wrapFullWidth(std::string_view prefix, const Error& cause) {
  return Error::Wrapping(fmt::format("{}：{}", prefix, cause.message()), cause);
}

// Installed flag and version of one program; the version only when its query succeeds.
std::pair<bool, std::string> probe(const Context& ctx, const std::string& name) {
  if (!platform::CommandExists(name)) return {false, ""};
  CommandOutcome run = runCommandWithContext(ctx, name, {"--version"});
  // A program that exists but whose --version run fails counts as installed with an empty version.
  if (!run.ok()) return {true, ""};
  return {true, parseVersion(run.result.stdout_text)};
}

}  // namespace

OrderedJson ToJson(const InstallInfo& info) {
  OrderedJson json = OrderedJson::object();
  json["client_installed"] = info.client_installed;
  json["server_installed"] = info.server_installed;
  json["client_version"] = info.client_version;
  json["server_version"] = info.server_version;
  return json;
}

Context Context::WithTimeout(Duration timeout) {
  Context ctx;
  ctx.deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  return ctx;
}

InstallInfo Installer::CheckInstallation() const { return CheckInstallationWithContext(Context{}); }

InstallInfo Installer::CheckInstallationWithContext(const Context& ctx) const {
  InstallInfo info;
  std::tie(info.client_installed, info.client_version) = probe(ctx, "mosh");
  std::tie(info.server_installed, info.server_version) = probe(ctx, "mosh-server");
  return info;
}

Result<void> Installer::Install(const Context& /*ctx*/) const { return installLinux(); }

Result<void> Installer::installLinux() const {
  std::string manager = detectPackageManager();
  // An empty name means none of kManagers was found.
  if (manager.empty()) return Error("未检测到支持的包管理器（需要 apt/dnf/yum/pacman/zypper/apk 之一）");
  fmt::print(out_, "检测到包管理器：{}\n", manager);

  // apt refreshes inside its own install line; dnf and yum refresh by themselves.
  if (manager == "pacman" || manager == "zypper" || manager == "apk") {
    if (auto r = updatePackageCache(manager); !r) return r;
  }

  fmt::print(out_, "正在通过 {} 安装 mosh...\n", manager);
  CommandOutcome install = installMoshPackage(manager);
  // The install's own error is wrapped, so its message follows the Chinese prefix after a
  // full-width colon.
  if (!install.ok()) return wrapFullWidth("安装 mosh 失败", *install.error);

  fmt::print(out_, "正在验证 mosh 安装...\n");
  // A fresh limit, not the caller's: the check must end even if the caller never cancels.
  InstallInfo info = CheckInstallationWithContext(Context::WithTimeout(verify_timeout_));
  // Only mosh-server is required here; a missing client just prints a warning, and installation
  // still succeeds.
  if (!info.server_installed) return Error("mosh 安装验证失败：mosh-server 未在 PATH 中\n请检查包管理器是否正确安装");
  if (!info.client_installed) fmt::print(out_, "警告: mosh 客户端未安装，仅服务端可用（不影响使用）\n");

  std::string line = fmt::format("mosh 安装成功 — 服务端: {}", info.server_version);
  if (info.client_installed) line += fmt::format(", 客户端: {}", info.client_version);
  fmt::print(out_, "{}\n", line);
  return Ok();
}

Result<void> Installer::updatePackageCache(const std::string& manager) const {
  fmt::print(out_, "正在更新 {} 软件包列表...\n", manager);
  CommandOutcome refresh = runPackageUpdate(manager);
  if (!refresh.ok()) return wrapFullWidth("更新软件包列表失败", *refresh.error);
  fmt::print(out_, "{} 软件包列表更新完成\n", manager);
  return Ok();
}

std::string detectPackageManager() {
  for (const char* manager : kManagers) {
    if (platform::CommandExists(manager)) return manager;
  }
  return "";
}

CommandOutcome runPackageUpdate(const std::string& manager) {
  if (manager == "pacman") return sudo({"pacman", "-Sy", "--noconfirm"});
  if (manager == "zypper") return sudo({"zypper", "refresh"});
  if (manager == "apk") return sudo({"apk", "update"});
  // installLinux asks only pacman, zypper and apk to refresh, so the other names reach this line
  // only through a direct call.
  return unsupported(manager);
}

CommandOutcome installMoshPackage(const std::string& manager) {
  if (manager == "dnf") return sudo({"dnf", "install", "-y", "mosh"});
  if (manager == "apt") {
    // apt runs as one bash line so that the list update and the install run in order, and the
    // install runs only when the update succeeded.
    return platform::RunCommandWithOutput("bash", {"-c", "sudo apt update && sudo apt install -y mosh"});
  }
  if (manager == "yum") return sudo({"yum", "install", "-y", "mosh"});
  if (manager == "pacman") return sudo({"pacman", "-S", "--noconfirm", "mosh"});
  if (manager == "zypper") return sudo({"zypper", "install", "-y", "mosh"});
  if (manager == "apk") return sudo({"apk", "add", "--no-cache", "mosh"});
  return unsupported(manager);
}

CommandOutcome runCommandWithContext(const Context& ctx, const std::string& name,
                                     const std::vector<std::string>& args) {
  platform::CommandSpec run_spec{.name = name, .args = args, .combine_output = true, .stop = ctx.stop};
  if (ctx.deadline) {
    auto left = *ctx.deadline - std::chrono::steady_clock::now();
    // An already passed deadline still gets a run that is killed at once, like a finished context.
    run_spec.timeout = std::max(Duration(1), std::chrono::duration_cast<Duration>(left));
  }
  return platform::Run(run_spec);
}

std::string parseVersion(std::string_view output) {
  // Only the first line is searched; with no newline, find returns npos and substr keeps the whole
  // output.
  std::string_view first = output.substr(0, output.find('\n'));
  std::string_view rest = first;
  while (!rest.empty()) {
    size_t start = 0;
    while (start < rest.size() && std::isspace(static_cast<unsigned char>(rest[start]))) ++start;
    size_t end = start;
    while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) ++end;
    std::string_view token = rest.substr(start, end - start);
    // Tokens are split on whitespace; "mosh 1.4.0 [build mosh-1.4.0]" yields "1.4.0", the first
    // token with a dot and a length of 3 to 20.
    if (Contains(token, ".") && isValidVersion(token)) return std::string(token);
    rest = rest.substr(end);
  }
  // Without such a token, the trimmed first line is returned whole, so a line "mosh devel" gives
  // "mosh devel".
  return std::string(TrimSpace(first));
}

// Length 3 to 20 with a dot: "1.4" passes, while "1." is too short.
bool isValidVersion(std::string_view token) { return token.size() >= 3 && token.size() <= 20 && Contains(token, "."); }

}  // namespace tovik::mosh
