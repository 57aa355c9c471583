#pragma once

#include <chrono>
#include <iostream>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "platform/exec.h"

namespace tovik::mosh {

// What of mosh is on this machine. Versions are empty when the program is
// missing or its --version query failed.
struct InstallInfo {
  bool client_installed = false;
  bool server_installed = false;
  std::string client_version;
  std::string server_version;
  bool operator==(const InstallInfo&) const = default;
};

// The record with keys client_installed, server_installed, client_version, server_version.
OrderedJson ToJson(const InstallInfo& info);

// Bounds child processes: killed when `stop` is requested or `deadline` passes.
// A default Context never ends.
struct Context {
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;

  // A context that ends `timeout` from now.
  static Context WithTimeout(Duration timeout);
};

// How long the check after an installation may take, for both version queries together.
inline constexpr Duration kVerifyTimeout = std::chrono::seconds(30);

// Finds and installs mosh through the machine's package manager with sudo.
// Keeps no state between calls; progress goes to `out`.
class Installer {
 public:
  explicit Installer(std::ostream& out = std::cout, Duration verify_timeout = kVerifyTimeout)
      : out_(out), verify_timeout_(verify_timeout) {}

  // What is installed; the version queries have no time limit.
  InstallInfo CheckInstallation() const;
  // The same with both version queries under `ctx`. Never fails: what cannot
  // be found or queried stays false or empty.
  InstallInfo CheckInstallationWithContext(const Context& ctx) const;

  // Installs mosh and checks that mosh-server is then on PATH. Fails without
  // a supported package manager, when a package command fails, or when the
  // check finds no mosh-server. `ctx` bounds nothing: package managers may
  // wait for their locks as long as they need.
  Result<void> Install(const Context& ctx = {}) const;

 private:
  Result<void> installLinux() const;
  Result<void> updatePackageCache(const std::string& manager) const;

  std::ostream& out_;
  Duration verify_timeout_;
};

// The first of dnf, apt, yum, pacman, zypper, apk found on PATH, or "".
std::string detectPackageManager();

// Runs the refresh of the package lists for pacman, zypper or apk; any other
// word fails with "不支持的包管理器: <word>" and runs nothing.
platform::CommandOutcome runPackageUpdate(const std::string& manager);
// Runs the mosh install command for one of the six managers; any other word
// fails the same way.
platform::CommandOutcome installMoshPackage(const std::string& manager);

// Runs a program under `ctx` with standard output and error captured together;
// the text is in result.stdout_text, the run's error beside it.
platform::CommandOutcome runCommandWithContext(const Context& ctx, const std::string& name,
                                               const std::vector<std::string>& args);

// The version from a program's --version output: the first dotted token of
// the first line that passes isValidVersion, else that line trimmed.
std::string parseVersion(std::string_view output);
// True for a token of 3 to 20 bytes that contains a '.'.
bool isValidVersion(std::string_view token);

}  // namespace tovik::mosh
