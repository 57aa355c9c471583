/*
 * Gathers facts about the running machine and its user. Detect combines the build-time platform
 * and architecture with a runtime WSL check and an OS description, and WSL replaces the platform
 * word only after the build platform is set. The WSL and Linux-version checks read files through
 * ReadFile and fall back to environment variables or commands. The Tailscale and tmux helpers run
 * external commands and return Result errors, while most of the other lookups return a fallback
 * string instead of failing.
 */
#include "platform/platform.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/strings.h"
#include "platform/exec.h"

namespace tovik::platform {
namespace {

// An unset variable and one set to "" both come back as "", so callers cannot tell them apart.
std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// Reads the whole file as bytes. It returns false only when opening fails, and then leaves `out`
// untouched.
bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

}  // namespace

bool Info::SupportsSystemd() const { return IsLinux() && CommandExists("systemctl"); }

std::string BuildPlatform() {
#if defined(__APPLE__)
  return std::string(kDarwin);
#else
  return std::string(kLinux);
#endif
}

std::string BuildArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

Info Detect() {
  Info info;
  info.platform = BuildPlatform();
  info.arch = BuildArch();
  info.wsl = IsWSL();
  // A Linux build running under WSL reports "wsl", which IsLinux still accepts, so SupportsSystemd
  // still checks for systemctl there.
  if (info.wsl) info.platform = std::string(kWSL);
  info.os_version = GetOSVersion();
  return info;
}

bool IsWSLFrom(const std::string& proc_version_path) {
  std::string text;
  if (ReadFile(proc_version_path, text)) {
    const std::string lower = ToLower(text);
    // The match runs on lower-cased text, so a kernel string with "Microsoft" counts. When the
    // file cannot be read or nothing matches, the environment variables decide.
    if (Contains(lower, "microsoft") || Contains(lower, "wsl")) return true;
  }
  return !Getenv("WSL_DISTRO_NAME").empty() || !Getenv("WSL_INTEROP").empty();
}

bool IsWSL() { return IsWSLFrom("/proc/version"); }

std::string GetOSVersion() {
#if defined(__APPLE__)
  auto name = RunCommand("sw_vers", {"-productName"});
  auto version = RunCommand("sw_vers", {"-productVersion"});
  if (name && version) return *name + " " + *version;
  return "macOS";
#else
  return getLinuxVersion();
#endif
}

std::string getLinuxVersion(const std::string& os_release_path) {
  std::string text;
  std::string pretty, version;
  if (ReadFile(os_release_path, text)) {
    for (const std::string& line : SplitLines(text)) {
      // 12 and 8 are the lengths of "PRETTY_NAME=" and "VERSION=", and the quotes are trimmed off,
      // e.g. PRETTY_NAME="X 1.0" gives X 1.0. A later matching line overwrites an earlier one.
      if (line.starts_with("PRETTY_NAME=")) pretty = Trim(line.substr(12), "\"");
      if (line.starts_with("VERSION=")) version = Trim(line.substr(8), "\"");
    }
  }
  if (!pretty.empty()) return pretty;
  if (!version.empty()) return "Linux " + version;
  auto uname = RunCommand("uname", {"-a"});
  return uname ? *uname : "Linux";
}

Result<std::string> GetTailscaleIP() {
  if (!CommandExists("tailscale")) return Error("tailscale 未安装");
  auto out = RunCommand("tailscale", {"ip", "-4"});
  if (!out) return Wrap(out.error(), "获取 Tailscale IP 失败");
  // Empty output from a command that succeeded is treated as not logged in. The IPv6 variant below
  // makes no such check and can return "".
  if (out->empty()) return Error("未获取到 Tailscale IP（可能未登录）");
  return *out;
}

Result<std::string> GetTailscaleIPv6() {
  if (!CommandExists("tailscale")) return Error("tailscale 未安装");
  auto out = RunCommand("tailscale", {"ip", "-6"});
  if (!out) return Wrap(out.error(), "获取 Tailscale IPv6 失败");
  return *out;
}

Result<std::vector<std::string>> GetTmuxSessions() {
  if (!CommandExists("tmux")) return Error("tmux 未安装");
  std::vector<std::string> sessions;
  auto out = RunCommand("tmux", {"list-sessions", "-F", "#{session_name}"});
  // A failing `tmux list-sessions` run, as when no server runs, gives an empty list rather than an
  // error.
  if (!out) return sessions;
  for (const std::string& line : SplitLines(*out)) {
    const auto name = TrimSpace(line);
    if (!name.empty()) sessions.emplace_back(name);
  }
  return sessions;
}

std::string GetHomeDir() {
  const std::string home = Getenv("HOME");
  if (!home.empty()) return home;
  // Falls back to the user database entry. When that has no home either, the empty HOME value is
  // returned.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return home;
}

std::string GetUsername() {
  for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
    std::string value = Getenv(name);
    if (!value.empty()) return value;
  }
  return "unknown";
}

std::string GetAccountName() {
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
}

std::string GetHostname() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps the zeroed last byte, so the name stays terminated
  // even if gethostname truncates it.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}

}  // namespace tovik::platform
