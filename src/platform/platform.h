#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tovik::platform {

// Platform names as reported to the cloud.
inline constexpr std::string_view kLinux = "linux";
inline constexpr std::string_view kWSL = "wsl";
inline constexpr std::string_view kDarwin = "darwin";

// Facts about this machine.
struct Info {
  std::string platform;  // "linux", "wsl" or "darwin"
  std::string arch;      // "amd64", "arm64", ...
  std::string os_version;
  bool wsl = false;

  bool IsLinux() const { return platform == kLinux || platform == kWSL; }
  bool IsMacOS() const { return platform == kDarwin; }
  bool SupportsSystemd() const;
  bool SupportsLaunchd() const { return IsMacOS(); }
};

// The facts of this machine; never fails.
Info Detect();

// The operating system and architecture this program was built for.
std::string BuildPlatform();
std::string BuildArch();

// WSL from /proc/version (or `proc_version_path`), then WSL_DISTRO_NAME and WSL_INTEROP.
bool IsWSL();
bool IsWSLFrom(const std::string& proc_version_path);

// A human-readable OS description.
std::string GetOSVersion();
// PRETTY_NAME, else "Linux " + VERSION, else `uname -a`, else "Linux".
std::string getLinuxVersion(const std::string& os_release_path = "/etc/os-release");

// This machine's Tailscale addresses: `tailscale ip -4` / `tailscale ip -6`.
Result<std::string> GetTailscaleIP();
Result<std::string> GetTailscaleIPv6();
// Names of running tmux sessions; empty when no server runs.
Result<std::vector<std::string>> GetTmuxSessions();

// HOME (or the user database when HOME is unset); may be empty.
std::string GetHomeDir();
// USER, USERNAME or LOGNAME; "unknown" when none is set.
std::string GetUsername();
// The login name of the current account from the user database; "" if unknown.
std::string GetAccountName();
// The kernel's host name; "unknown" if it cannot be read.
std::string GetHostname();

}  // namespace tovik::platform
