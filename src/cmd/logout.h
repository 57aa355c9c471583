#pragma once

#include <string>

#include "api/client.h"
#include "base/error.h"
#include "cmd/command.h"
#include "service/manager.h"

namespace tovik::cmd {

// How the logout reaches the cloud and the service manager; tests replace both.
struct LogoutDeps {
  std::string origin = api::DefaultBaseURL();
  api::RetryPolicy retry;
  std::string executable_path;  // for the service manager
  service::ManagerFactory new_manager = service::NewManager;
};

// `tovik logout`: stops the background service, removes the account's
// devices from the cloud and forgets the account and its tokens locally.
// A failing stop or cloud call is only warned about; fails with
// "加载配置失败: ..." or "保存配置失败: ...".
Result<void> runLogout(const Streams& streams, const LogoutDeps& deps = {});

}  // namespace tovik::cmd
