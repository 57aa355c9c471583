#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "config/config.h"
#include "platform/platform.h"

namespace tovik::doctor {

// How a check came out. Values outside the three are printed as unknown.
enum CheckStatus : int { StatusOK = 0, StatusWarning = 1, StatusError = 2 };

// "OK", "Warning", "Error", or "Unknown" for any other value.
std::string_view String(CheckStatus status);

// The outcome of one check.
struct CheckResult {
  std::string name;  // as printed in brackets
  CheckStatus status = StatusOK;
  std::string message;         // one or more lines
  bool fixable = false;        // Fix may repair this outcome
  bool fixed = false;          // a fix was applied and the check ran again
  std::optional<Error> error;  // the error of a failed fix
};

// {"name", "status", "message", "fixable", "fixed", "error"}; "error" only when set.
OrderedJson ToJson(const CheckResult& result);

// One diagnosis with an optional repair. Run never fails: every problem is a
// result. Checks take the loaded configuration but read what they need afresh.
class Check {
 public:
  virtual ~Check() = default;
  // Tries to repair what Run reported as fixable.
  virtual Result<void> Fix() = 0;
  virtual std::string Name() const = 0;
  virtual CheckResult Run() = 0;
};

// Tailscale installed, running, and holding an address. Cannot be fixed.
class TailscaleCheck : public Check {
 public:
  explicit TailscaleCheck(const config::Config& /*config*/) {}
  Result<void> Fix() override;
  std::string Name() const override { return "Tailscale"; }
  CheckResult Run() override;
};

// The configuration file: present, mode 0600, parsable, holding a token.
// Fix sets the mode to 0600.
class ConfigCheck : public Check {
 public:
  explicit ConfigCheck(const config::Config& /*config*/) {}
  Result<void> Fix() override;
  std::string Name() const override { return "Config"; }
  CheckResult Run() override;
};

// The background service: the systemd unit "tovik" (user level, then system
// level) where systemctl exists on Linux, the launchd agent on macOS. Fix
// starts the unit through systemctl.
class ServiceCheck : public Check {
 public:
  using Detector = std::function<platform::Info()>;
  explicit ServiceCheck(const config::Config& /*config*/, Detector detect = platform::Detect)
      : detect_(std::move(detect)) {}
  Result<void> Fix() override;
  std::string Name() const override { return "Service"; }
  CheckResult Run() override;

 private:
  CheckResult systemdCheck() const;
  CheckResult systemdProbe(bool user_level) const;
  CheckResult launchdCheck() const;

  Detector detect_;
};

// mosh client and server present. Cannot be fixed here: set-up installs it.
class MoshCheck : public Check {
 public:
  explicit MoshCheck(const config::Config& /*config*/) {}
  Result<void> Fix() override;
  std::string Name() const override { return "mosh"; }
  CheckResult Run() override;
};

// Where the Tailscale message sends a user without Tailscale.
inline constexpr std::string_view kTailscaleDownloadURL = "https://tailscale.com/download";

}  // namespace tovik::doctor
