#pragma once

#include <string>

#include "cmd/command.h"
#include "selfupdate/release.h"
#include "selfupdate/swap.h"
#include "service/manager.h"

namespace tovik::cmd {

// Flags of `tovik update`.
struct UpdateOptions {
  bool check = false;
  std::string version;
  bool skip_verify = false;
  std::string source = "nimbara";
};

// What the update works on: the running version, the executable to replace,
// the release sources and the service manager for the restart.
struct UpdateEnv {
  std::string current_version;
  Result<std::string> executable = Error("获取可执行文件路径失败");
  selfupdate::Sources sources;
  selfupdate::TransferLimits limits;
  service::ManagerFactory new_manager = service::NewManager;
};

// Checks for a newer release and, unless options.check, downloads it beside
// the executable, verifies its SHA-256, swaps it in and restarts a running
// daemon. Progress goes to streams.out; every failure is returned.
Result<void> runUpdate(const UpdateOptions& options, const UpdateEnv& env, const Streams& streams);

}  // namespace tovik::cmd
