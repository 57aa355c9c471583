#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "service/manager.h"

namespace tovik::service {

// The systemd scope of the unit; only the user's own manager is used.
inline constexpr std::string_view kServiceTypeUser = "user";

// The daemon as a systemd user unit, ~/.config/systemd/user/tovik.service,
// driven through `systemctl --user`.
class SystemdManager : public Manager {
 public:
  explicit SystemdManager(std::string binary_path);

  std::string GetName() const override;
  Result<void> Install() override;
  bool IsInstalled() const override;
  Result<void> Restart() override;
  Result<void> Start() override;
  Result<ServiceStatus> Status() const override;
  Result<void> Stop() override;
  Result<void> Uninstall() override;

  const std::string& servicePath() const { return service_path_; }

 private:
  std::string service_name_;
  std::string service_path_;
  std::string binary_path_;
  std::string service_type_;
};

std::unique_ptr<SystemdManager> NewSystemdManager(const std::string& binary_path);

// The unit file's text for the executable and home directory; values that
// systemd would split or expand are quoted and escaped. Fails for an
// executable path systemd cannot run (quotes, backslashes, control characters).
Result<std::string> systemdUnitText(const std::string& binary_path, const std::string& home);

// `systemctl --user <args>` with both outputs captured together; the error
// reads "<run failure>: <output>".
Result<void> runSystemctl(const std::vector<std::string>& args);
// `systemctl --user <args>`, standard output only (trimmed).
Result<std::string> runSystemctlOutput(const std::vector<std::string>& args);

// Reads systemctl's timestamp form, "Tue 2026-04-14 10:24:22 CST". A zone
// abbreviation of the local time zone takes its offset; any other is UTC.
Result<Time> parseSystemdTimestamp(std::string_view text);

}  // namespace tovik::service
