#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "platform/platform.h"

namespace tovik::service {

// What a service manager knows about the daemon right now.
struct ServiceStatus {
  bool running = false;           // the daemon runs
  bool enabled = false;           // the service starts automatically
  int pid = 0;                    // 0 when unknown
  Duration uptime{0};             // time since the daemon started; 0 when unknown
  std::string state = "unknown";  // the manager's own word for the state
};

// One way of keeping `tovik daemon` running in the background: a systemd user
// unit, a launchd agent or a cron @reboot line. Operations that fail return
// an error whose text names the step and carries the tool's own output.
class Manager {
 public:
  virtual ~Manager() = default;

  // The service's name for the platform's tool ("tovik", "com.marlu.tovik", "tovik-cron").
  virtual std::string GetName() const = 0;
  // Writes the service definition, registers it and starts it where the tool can.
  virtual Result<void> Install() = 0;
  // Whether the service is set up to run; never fails.
  virtual bool IsInstalled() const = 0;
  // Stops and starts the daemon.
  virtual Result<void> Restart() = 0;
  // Starts the service.
  virtual Result<void> Start() = 0;
  // The current state. Managers that cannot ask their tool fail; the others
  // fold every failure into the fields.
  virtual Result<ServiceStatus> Status() const = 0;
  // Stops the daemon.
  virtual Result<void> Stop() = 0;
  // Stops, unregisters and removes the service definition.
  virtual Result<void> Uninstall() = 0;
};

// The manager for this machine, running `binary_path daemon` (pass the
// absolute path of the running executable): cron on WSL and on Linux without
// systemctl, systemd on other Linux, launchd on macOS; nullptr elsewhere.
std::unique_ptr<Manager> NewManager(const std::string& binary_path);
// The same choice for the given platform facts.
std::unique_ptr<Manager> NewManagerFor(const platform::Info& info, const std::string& binary_path);

// How commands obtain a manager, so tests can hand them a fake one.
using ManagerFactory = std::function<std::unique_ptr<Manager>(const std::string& binary_path)>;

// The absolute path of the running executable (symbolic links resolved).
// Fails only when the system cannot tell.
Result<std::string> ExecutablePath();

}  // namespace tovik::service
