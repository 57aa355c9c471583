#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/error.h"
#include "cmd/command.h"
#include "notify/hook.h"
#include "notify/local.h"

namespace tovik::cmd::notify {

// Each handler prints to streams.out. Those reading settings fail with
// "加载配置失败: <cause>", those saving them with "保存配置失败: <cause>".

// Switches notifications on and installs the hooks (a hook failure only warns).
Result<void> runOn(const Streams& streams, const tovik::notify::HookManager& hooks);
// Switches notifications off and removes the hooks (a hook failure only warns).
Result<void> runOff(const Streams& streams, const tovik::notify::HookManager& hooks);
// Prints the switches, lists, hook state per tool and notifier availability.
Result<void> runStatus(const Streams& streams, const tovik::notify::HookManager& hooks,
                       const tovik::notify::PlatformProbe& probe = {});

struct AlertsOptions {
  bool list = false;
};
// Lists the known event types (--list), shows the alert list, or replaces it
// with `events` as given.
Result<void> runAlerts(const AlertsOptions& options, const std::vector<std::string>& events, const Streams& streams);

struct TestOptions {
  std::string title = "Marlu 测试通知";
  std::string message = "这是一条测试通知消息";
  bool local = false;
  bool cloud = false;
};
// Sends a test notification locally and/or through the cloud and reports
// each outcome; succeeds whatever they gave. `client_settings` reach NewClient
// (nullopt: the built-in cloud).
Result<void> runTest(const TestOptions& options, const Streams& streams,
                     const std::optional<api::ClientSettings>& client_settings = std::nullopt,
                     const tovik::notify::PlatformProbe& probe = {});

// Installs the hooks again and shows each tool's state; fails with
// "修复钩子失败: <cause>".
Result<void> runRepair(const Streams& streams, const tovik::notify::HookManager& hooks);

// `hook install [tool]` / `hook uninstall [tool]`: every tool is handled; the
// word only names the target in the messages. Fail with "安装钩子失败: ..." /
// "移除钩子失败: ...".
Result<void> runHookInstall(const std::vector<std::string>& args, const Streams& streams,
                            const tovik::notify::HookManager& hooks);
Result<void> runHookUninstall(const std::vector<std::string>& args, const Streams& streams,
                              const tovik::notify::HookManager& hooks);
// Prints each tool's hook state and file path; never fails.
Result<void> runHookList(const Streams& streams, const tovik::notify::HookManager& hooks);

}  // namespace tovik::cmd::notify
