/*
 * Signs the user out when the stored config holds a token. It stops an installed background
 * service, asks the cloud to clear the account's devices using that token, then blanks the account
 * fields and tokens and saves the config. A failed service stop or cloud call only prints a
 * warning; loading or saving the config are the only errors. The cloud call has to come before the
 * tokens are cleared, because the client is given the stored token.
 */
#include "cmd/logout.h"

#include <fmt/ostream.h>

#include "api/user.h"
#include "cmd/commands.h"
#include "config/loader.h"

namespace tovik::cmd {

Result<void> runLogout(const Streams& streams, const LogoutDeps& deps) {
  std::ostream& out = streams.out;
  // A missing config file and a config without a token both count as signed out, and both return
  // success without changing anything.
  if (!config::Exists()) {
    fmt::print(out, "未登录\n");
    return Ok();
  }
  auto loaded = config::Load();
  if (!loaded) return Wrap(loaded.error(), "加载配置失败");
  config::Config cfg = std::move(*loaded);
  if (cfg.auth.token.empty()) {
    fmt::print(out, "未登录\n");
    return Ok();
  }
  // Copied before the fields are cleared, so the final message can still name the account.
  const std::string email = cfg.user.email;

  // The daemon would go on reporting with the old token; the service stays installed.
  if (deps.new_manager) {
    // A null factory or a null manager skips the stop, and a service that is not installed is left
    // alone.
    if (auto manager = deps.new_manager(deps.executable_path); manager && manager->IsInstalled()) {
      if (auto stopped = manager->Stop(); !stopped) {
        fmt::print(out, "警告: 停止服务失败: {}\n", stopped.error().message());
      }
    }
  }

  fmt::print(out, "正在清除云端设备信息...\n");
  // Flushed so the progress line appears before the cloud call, which may wait through retries.
  out.flush();
  auto client = api::NewClient(api::ClientSettings{.base_url = deps.origin, .retry = deps.retry});
  client->SetToken(cfg.auth.token);
  if (auto cleared = api::NewUserAPI(client).ClearAllDevices(api::Context::Background()); !cleared) {
    fmt::print(out, "警告: 清除云端设备信息失败: {}\n", cleared.error().message());
  } else {
    fmt::print(out, "云端设备信息已清除\n");
  }

  // Runs whether or not the cloud clear succeeded, so the account is forgotten locally even when
  // the cloud cannot be reached. Both expiry times go back to a default-constructed Time.
  cfg.user.id.clear();
  cfg.user.email.clear();
  cfg.user.username.clear();
  cfg.auth.token.clear();
  cfg.auth.refresh_token.clear();
  cfg.auth.expires_at = Time();
  cfg.auth.refresh_expires_at = Time();
  if (auto saved = config::Save(cfg); !saved) return Wrap(saved.error(), "保存配置失败");

  fmt::print(out, "已注销账号: {}\n\n重新登录请运行: tovik login\n", email);
  return Ok();
}

void AddLogoutCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "logout", "注销 tovik 登录",
                                 "注销当前用户的登录状态。\n\n此操作将：\n  • 清除本地存储的认证 Token\n  • "
                                 "清除云端设备信息\n  • 停止后台守护进程");
  SetHandler(command, [](const std::vector<std::string>&) {
    LogoutDeps deps;
    // Without the path the manager can still stop the service by its name.
    if (auto executable = service::ExecutablePath()) deps.executable_path = *executable;
    return runLogout(StandardStreams(), deps);
  });
}

}  // namespace tovik::cmd
