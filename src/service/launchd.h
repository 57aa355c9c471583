#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "service/manager.h"

namespace tovik::service {

// The daemon as a per-user launchd agent, ~/Library/LaunchAgents/com.marlu.tovik.plist,
// which launchd starts at login and keeps alive.
class LaunchdManager : public Manager {
 public:
  explicit LaunchdManager(std::string binary_path);

  std::string GetName() const override;
  Result<void> Install() override;
  bool IsInstalled() const override;
  Result<void> Restart() override;
  Result<void> Start() override;
  Result<ServiceStatus> Status() const override;
  Result<void> Stop() override;
  Result<void> Uninstall() override;

  // Whether `launchctl list` names the agent; never fails.
  bool IsLoaded() const;

  const std::string& servicePath() const { return service_path_; }

 private:
  std::string service_name_;
  std::string service_path_;
  std::string binary_path_;
};

std::unique_ptr<LaunchdManager> NewLaunchdManager(const std::string& binary_path);

// The agent's property list for the executable and home directory, both
// XML-escaped. Fails for text that XML 1.0 cannot carry (control characters,
// invalid UTF-8).
Result<std::string> launchdPlistText(const std::string& binary_path, const std::string& home);

// `launchctl <args>` with both outputs captured together; the error reads
// "<run failure>: <output>".
Result<void> runLaunchctl(const std::vector<std::string>& args);
// `launchctl <args>`, standard output only (trimmed).
Result<std::string> runLaunchctlOutput(const std::vector<std::string>& args);
// Fills PID and uptime from the shared process probe; leaves them 0 when it finds nothing.
void getProcessInfo(ServiceStatus& status);

}  // namespace tovik::service
