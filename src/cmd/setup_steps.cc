/*
 * Holds the six setup steps and the probes they use. Each step reads and writes the wizard's
 * configuration in memory, prints to the context's stream, and reports whether it skipped itself.
 * The order in SetupSteps matters, since device reporting needs the token that login stores.
 * External state is read by running commands (tailscale, sudo, sshd), with the context's stop
 * token where one is passed, and answers come from the shared LineReader.
 */
#include "cmd/setup_steps.h"

#include <fmt/ostream.h>

#include <charconv>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "api/client.h"
#include "api/user.h"
#include "auth/oauth.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/time.h"
#include "mosh/installer.h"
// Angle brackets: a quoted "notify/hook.h" would find cmd/notify/hook.h beside this file.
#include <notify/hook.h>
#include "platform/exec.h"
#include "platform/platform.h"

namespace tovik::cmd {
namespace {

constexpr int64_t kDefaultSSHPort = 22;

// A name the phone can put into an SSH login as it is: no blanks or control
// characters, and no leading '-' that a client would read as an option.
bool isUsableSSHUsername(std::string_view name) {
  // Checked byte by byte: 'bob smith', a tab or DEL fail, and '-oProxy' fails on its first
  // character, while bytes at or above 0x80, as in UTF-8 names, pass.
  if (name.empty() || name.front() == '-') return false;
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

std::string askSSHUsername(std::ostream& out, LineReader& reader) {
  const std::string fallback = platform::GetUsername();
  for (;;) {
    std::string answer = AskText(out, reader, fmt::format("\nSSH 登录用户名 [{}]: ", fallback));
    // An empty answer takes the current login name shown in brackets.
    if (answer.empty()) return fallback;
    if (isUsableSSHUsername(answer)) return answer;
    fmt::print(out, "  ⚠ 用户名不能包含空白或控制字符，也不能以 '-' 开头\n");
    // Nothing more will come: take the default rather than ask forever.
    if (reader.AtEnd()) return fallback;
  }
}

}  // namespace

const std::array<SetupStep, 6>& SetupSteps() {
  // Built once on first call. The login step must come before device reporting, which fails
  // without a token.
  static const std::array<SetupStep, 6> steps = {{
      {"环境检查", stepCheckEnv},
      {"OAuth 登录", stepLogin},
      {"上报设备信息", stepReportDevice},
      {"安装 mosh", stepInstallMosh},
      {"安装系统服务", stepInstallService},
      {"配置通知", stepConfigureNotify},
  }};
  return steps;
}

Result<void> checkTailscale(std::stop_token stop) {
  if (!platform::CommandExists("tailscale")) return Error("tailscale 命令未找到", Errc::kNotFound);
  const platform::CommandOutcome outcome = platform::Run({.name = "tailscale", .args = {"status"}, .stop = stop});
  if (!outcome.ok()) return *outcome.error;
  return Ok();
}

Result<void> checkSudo(std::stop_token stop) {
  if (!platform::CommandExists("sudo")) return Error("sudo 命令未找到", Errc::kNotFound);
  const platform::CommandOutcome outcome = platform::Run({.name = "sudo", .args = {"-n", "true"}, .stop = stop});
  if (!outcome.ok()) return *outcome.error;
  return Ok();
}

bool isDevMode(const std::string& path) {
  if (path.empty()) return false;
  // The size guard keeps compare in range for names shorter than five characters.
  if (path.size() >= 5 && path.compare(path.size() - 5, 5, ".test") == 0) return true;
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  // Walks from the executable's directory up to the root: for /home/u/proj/build/tovik it checks
  // build, proj, u, home and /, stopping when parent_path no longer changes or is empty.
  for (;;) {
    if (PathExists(JoinPath(dir.string(), "CMakeCache.txt"))) return true;
    std::filesystem::path parent = dir.parent_path();
    if (parent == dir || parent.empty()) return false;
    dir = std::move(parent);
  }
}

int64_t detectSSHPort() {
  if (!platform::CommandExists("sshd")) return kDefaultSSHPort;
  platform::CommandOutcome outcome = platform::Run({.name = "sshd", .args = {"-T"}});
  if (!outcome.ok()) return kDefaultSSHPort;
  for (const std::string& raw : SplitLines(outcome.result.stdout_text)) {
    const std::string_view line = TrimSpace(raw);
    // Only lines starting with lowercase 'port ', such as 'port 2222', are considered, and the
    // first valid one wins.
    if (line.substr(0, 5) != "port ") continue;
    std::istringstream fields{std::string(line)};
    std::string key, value;
    if (!(fields >> key >> value)) continue;
    int64_t port = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    // from_chars must consume the whole value and the port must lie in 1..65535, so 'port 0' or
    // 'port 22x' is passed over.
    if (ec == std::errc() && end == value.data() + value.size() && port > 0 && port <= 65535) return port;
  }
  return kDefaultSSHPort;
}

Result<bool> stepCheckEnv(config::Config& config, const SetupContext& ctx, LineReader&) {
  std::ostream& out = ctx.out;
  fmt::print(out, "检查 Tailscale...\n");
  out.flush();
  // Tailscale is required, so without it the step fails, whereas a missing sudo below only warns.
  if (auto running = checkTailscale(ctx.stop); !running) {
    return Error::Wrapping(
        fmt::format("tailscale 未运行: {}\n请确保 Tailscale 已安装并登录", running.error().message()), running.error());
  }
  fmt::print(out, "  ✓ Tailscale 正在运行\n");

  fmt::print(out, "检查 sudo 权限...\n");
  out.flush();
  if (checkSudo(ctx.stop)) {
    fmt::print(out, "  ✓ sudo 权限可用\n");
  } else {
    fmt::print(out, "  ⚠ 无 sudo 权限，mosh 安装可能失败\n");
  }

  if (platform::IsWSL()) {
    fmt::print(out, "\n检测到 WSL 环境。\n");
    fmt::print(out, "mosh-server 将安装在 WSL Linux 子系统中。\n");
    fmt::print(out, "Android 客户端将连接此 WSL 环境（Tailscale IP）。\n");
    fmt::print(out, "如需管理 Windows 宿主机，请在 Windows 上单独安装 mosh-server。\n");
  }

  // An empty or failed lookup keeps any address already stored.
  if (auto ip = platform::GetTailscaleIP(); ip && !ip->empty()) {
    config.pc_info.tailscale_ip = *ip;
    fmt::print(out, "  Tailscale IP: {}\n", *ip);
  }

  config.pc_info.hostname = platform::GetHostname();
  // The build target, so WSL still reports "linux" here.
  config.pc_info.platform = platform::BuildPlatform();
  config.pc_info.arch = platform::BuildArch();
  config.pc_info.os_version = platform::GetOSVersion();
  config.pc_info.username = platform::GetUsername();
  // This step never reports itself skipped; it always gathers the machine facts again.
  return false;
}

Result<bool> stepLogin(config::Config& config, const SetupContext& ctx, LineReader&) {
  std::ostream& out = ctx.out;
  // Skipped only with a stored, unexpired token; an expired one triggers a new browser login.
  if (!config.auth.token.empty() && !config.auth.IsExpired()) {
    fmt::print(out, "已登录 ({})，跳过\n", config.user.email);
    return true;
  }

  fmt::print(out, "正在启动 OAuth 登录流程...\n");
  out.flush();
  auth::FlowOptions options = ctx.login;
  // Without a caller-supplied stream, the flow's prompts go to the wizard's output.
  if (options.out == nullptr) options.out = &out;
  auto flow = auth::NewOAuthFlow(api::NewClient(ctx.cloud), std::move(options));
  auto result = flow->StartWithProvider(api::Context(ctx.stop), "");
  if (!result) return Wrap(result.error(), "登录失败");

  config.auth.token = result->token;
  config.auth.refresh_token = result->refresh_token;
  config.auth.expires_at = result->expires_at;
  // An expiry left from an older login would misjudge the new refresh token.
  config.auth.refresh_expires_at = result->refresh_expires_at;
  config.auth.token_type = "Bearer";
  // Without user data in the result, the stored user fields stay as they were, so the line below
  // may print an earlier or empty email.
  if (result->user) {
    config.user.id = result->user->id;
    config.user.email = result->user->email;
    config.user.username = result->user->username;
  }
  fmt::print(out, "登录成功: {}\n", config.user.email);
  return false;
}

Result<bool> stepReportDevice(config::Config& config, const SetupContext& ctx, LineReader& reader) {
  std::ostream& out = ctx.out;
  // A hard failure rather than a skip, because the report cannot be made without the token that
  // login provides.
  if (config.auth.token.empty()) return Error("未登录，请先完成登录");

  config::PCInfo& pc = config.pc_info;
  // A stored port wins. A detected one is used for this report only and is not written back into
  // the configuration.
  const int64_t ssh_port = pc.ssh_port != 0 ? pc.ssh_port : detectSSHPort();
  // The answer is stored, so a resumed run does not ask again.
  if (pc.ssh_username.empty()) pc.ssh_username = askSSHUsername(out, reader);

  if (auto ip = platform::GetTailscaleIP(); ip && !ip->empty()) pc.tailscale_ip = *ip;
  auto sessions = platform::GetTmuxSessions();
  // A failed session listing reports an empty list rather than failing the step.
  pc.tmux_sessions = sessions ? *std::move(sessions) : std::vector<std::string>{};
  pc.last_seen = Now();

  fmt::print(out, "正在上报设备信息到云端...\n");
  out.flush();
  auto client = api::NewClient(ctx.cloud);
  client->SetToken(config.auth.token);

  // The same identifier the daemon reports under.
  const api::UpdateDeviceInfoRequest request{
      .device_id = config.user.id.empty() ? pc.hostname : config.user.id,
      .tailscale_ip = pc.tailscale_ip,
      .hostname = pc.hostname,
      .platform = pc.platform,
      .arch = pc.arch,
      .os_version = pc.os_version,
      .username = pc.username,
      .ssh_port = ssh_port,
      .ssh_username = pc.ssh_username,
  };
  // The device id is the user id, or the hostname when no user id is stored; is_new_device in the
  // reply only picks the message below.
  auto response = api::NewUserAPI(client).UpdateDeviceInfoWithResult(api::Context(ctx.stop), request);
  if (!response) return Wrap(response.error(), "上报设备信息失败");

  if (response->data.is_new_device) {
    fmt::print(out, "新设备已注册 (ID: {})\n", request.device_id);
  } else {
    fmt::print(out, "设备信息已更新 (ID: {})\n", request.device_id);
  }
  return false;
}

Result<bool> stepInstallMosh(config::Config&, const SetupContext& ctx, LineReader& reader) {
  std::ostream& out = ctx.out;
  const mosh::Installer installer(out);
  const mosh::InstallInfo info = installer.CheckInstallationWithContext(mosh::Context{.stop = ctx.stop});
  // Skipped only when both client and server are found; if either one is missing, a full install
  // follows.
  if (info.client_installed && info.server_installed) {
    fmt::print(out, "mosh 已安装 (客户端: {}, 服务端: {})\n", info.client_version, info.server_version);
    return true;
  }

  if (platform::IsWSL()) {
    fmt::print(out, "\n在 WSL 中安装 mosh-server...\n");
    // Declining counts as skipped, not failed, so setup goes on to the service step.
    if (!AskYesNo(out, reader, "是否继续？[Y/n]: ")) {
      fmt::print(out, "跳过 mosh 安装\n");
      return true;
    }
  }

  fmt::print(out, "正在安装 mosh（需要 sudo 权限）...\n");
  fmt::print(out, "请在接下来的提示中输入密码。\n");
  out.flush();
  if (auto installed = installer.Install(mosh::Context{.stop = ctx.stop}); !installed) {
    return Error::Wrapping(fmt::format("安装 mosh 失败: {}\n请手动安装 mosh 后继续", installed.error().message()),
                           installed.error());
  }
  return false;
}

Result<bool> stepInstallService(config::Config& config, const SetupContext& ctx, LineReader& reader) {
  std::ostream& out = ctx.out;
  const std::string& path = ctx.executable_path;
  // Tested before the empty-path check. isDevMode is false for an empty path, so both checks still
  // apply.
  if (isDevMode(path)) {
    fmt::print(out, "检测到开发模式，服务安装已跳过。\n");
    fmt::print(out, "如需安装服务，请先编译并安装 tovik：\n");
    fmt::print(out, "  {}\n", kInstallCommand);
    fmt::print(out, "然后重新运行 'tovik setup' 配置服务。\n");
    return true;
  }
  // A service without a program to start would fail at every boot.
  if (path.empty()) {
    fmt::print(out, "无法确定 tovik 可执行文件路径，服务安装已跳过。\n");
    return true;
  }

  // Declining, like the other early returns in this step, reports a skip and leaves the
  // configuration unchanged.
  if (!AskYesNo(out, reader, "\n是否安装开机自启服务？[Y/n]: ")) {
    fmt::print(out, "跳过系统服务安装\n");
    return true;
  }

  std::unique_ptr<service::Manager> manager = ctx.new_manager(path);
  if (manager == nullptr) {
    fmt::print(out, "当前平台不支持自动安装服务\n");
    return true;
  }
  fmt::print(out, "正在安装系统服务...\n");
  out.flush();
  // Only an install failure fails the step; an unsupported platform above is treated as a skip.
  if (auto installed = manager->Install(); !installed) return Wrap(installed.error(), "安装系统服务失败");

  const std::string platform_name = platform::Detect().platform;
  // The detected platform picks which flag is set. Any other platform sets neither, even though
  // the service was installed.
  if (platform_name == platform::kLinux) config.services.systemd_enabled = true;
  if (platform_name == platform::kDarwin) config.services.launchd_enabled = true;
  fmt::print(out, "系统服务安装成功\n");
  return false;
}

Result<bool> stepConfigureNotify(config::Config& config, const SetupContext& ctx, LineReader& reader) {
  std::ostream& out = ctx.out;
  if (!AskYesNo(out, reader, "\n是否启用 AI 工具通知？[Y/n]: ")) {
    fmt::print(out, "跳过通知配置\n");
    return true;
  }

  // Set before the hooks are injected and kept even if injection fails, since the step returns
  // not-skipped either way.
  config.notify.enabled = true;
  config.notify.cloud_push = true;
  config.notify.local_notification = true;

  // Entries naming no program would make every AI tool run "notify hook ...".
  Result<void> injected = ctx.executable_path.empty()
                              ? Result<void>(Error("无法确定 tovik 可执行文件路径"))
                              : tovik::notify::HookManager(ctx.executable_path, &out).Install();
  if (!injected) {
    fmt::print(out, "警告: 注入通知钩子失败: {}\n", injected.error().message());
  } else {
    fmt::print(out, "AI 工具通知已启用\n");
  }
  return false;
}

}  // namespace tovik::cmd
