#pragma once

#include <string>

#include "base/error.h"
#include "cmd/command.h"
#include "service/manager.h"

namespace tovik::cmd {

// Asks for confirmation on `streams.in`, then removes the background service
// (through `new_manager` for `executable_path`), our AI-tool hook entries and
// ~/.marlu. Problems are printed as warnings; it never fails, and a declined
// or unanswered question cancels quietly.
Result<void> runUninstall(const Streams& streams, const std::string& executable_path,
                          const service::ManagerFactory& new_manager = service::NewManager);

}  // namespace tovik::cmd
