#pragma once

#include <string>

#include "base/error.h"
#include "cmd/command.h"
#include "service/manager.h"

namespace tovik::cmd {

// Restarts the background daemon through the service manager that
// `new_manager` gives for `executable_path`. Fails when the platform has no
// manager, the service is not installed, or the restart fails.
Result<void> runRestart(const Streams& streams, const std::string& executable_path,
                        const service::ManagerFactory& new_manager = service::NewManager);

}  // namespace tovik::cmd
