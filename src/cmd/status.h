#pragma once

#include <string>

#include "cmd/command.h"
#include "service/manager.h"

namespace tovik::cmd {

// What the status report asks beyond the configuration file.
struct StatusEnv {
  std::string executable;  // the running executable, for the service manager and the hooks
  service::ManagerFactory new_manager = service::NewManager;
  std::string cloud_origin;  // web pages' origin; the built-in one when empty
};

// Prints the English one-screen report of account, service, heartbeat,
// network and notification settings. Fails only when the configuration
// cannot be loaded ("加载配置失败: ..."), and then prints nothing.
Result<void> runStatus(const StatusEnv& env, const Streams& streams);

// `uptime` rounded to the nearest whole minute, halves away from zero.
Duration roundToMinute(Duration uptime);

}  // namespace tovik::cmd
