/*
 * Runs `tovik login`. runLogin stops early if a token is already saved, otherwise starts from the
 * existing or default configuration, runs the OAuth flow, copies the tokens and user into the
 * configuration and saves it. It then builds a QR login link from the client's base URL and the
 * new token and tries to open it in a browser, printing the link when that does not work.
 * QRLoginURL and PercentEncode build that link.
 */
#include "cmd/login.h"

#include <fmt/ostream.h>

#include "auth/browser.h"
#include "cmd/commands.h"
#include "config/defaults.h"
#include "config/loader.h"

namespace tovik::cmd {
namespace {

// Keeps letters, digits and - _ . ~ as they are and writes every other byte as %XX in upper-case
// hex, so "a+b c" becomes "a%2Bb%20c".
std::string PercentEncode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (unreserved || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

std::string QRLoginURL(const std::string& origin, const std::string& token) {
  std::string base = origin;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/qr-login.html?token=" + PercentEncode(token);
}

Result<void> runLogin(const Streams& streams, const LoginDeps& deps) {
  std::ostream& out = streams.out;
  const bool exists = config::Exists();
  config::Config cfg;
  if (exists) {
    auto loaded = config::Load();
    if (!loaded) return Wrap(loaded.error(), "加载配置失败");
    // An expired token still counts: logging out first is the way to switch.
    if (!loaded->auth.token.empty()) {
      fmt::print(out, "已登录。使用 'tovik status' 查看状态。\n如需重新登录，请先运行 'tovik logout'。\n");
      return Ok();
    }
    cfg = std::move(*loaded);
  }
  if (auto made = config::EnsureConfigDir(); !made) return Wrap(made.error(), "创建配置目录失败");
  // A fresh install starts from the defaults, after the directory exists.
  if (!exists) cfg = config::DefaultConfig();

  fmt::print(out, "\n=== OAuth 登录 ===\n");
  out.flush();
  auto client = api::NewClient(api::ClientSettings{.base_url = deps.origin, .retry = deps.retry});
  auth::FlowOptions flow_options = deps.flow;
  // The flow writes its prompts to the command's own output stream.
  flow_options.out = &out;
  auto result = auth::NewOAuthFlow(client, flow_options)->Start(api::Context::Background());
  if (!result) return Wrap(result.error(), "登录失败");

  cfg.auth.token = result->token;
  cfg.auth.refresh_token = result->refresh_token;
  cfg.auth.expires_at = result->expires_at;
  cfg.auth.refresh_expires_at = result->refresh_expires_at;
  cfg.auth.token_type = "Bearer";
  if (result->user) {
    cfg.user.id = result->user->id;
    cfg.user.email = result->user->email;
    cfg.user.username = result->user->username;
  }
  client->SetToken(result->token);

  fmt::print(out,
             "\n=== 设备信息 ===\n设备信息将由心跳服务自动上报到云端。\n如果尚未运行后台服务，请运行: tovik restart\n");
  // The configuration is saved before the QR step, whose outcome never fails the command.
  if (auto saved = config::Save(cfg); !saved) return Wrap(saved.error(), "保存配置失败");
  // A permission failure is only a warning; the login still counts.
  if (auto fixed = config::FixPermission(); !fixed) {
    fmt::print(out, "警告: 修复配置文件权限失败: {}\n", fixed.error().message());
  }
  fmt::print(out, "\n✓ 登录成功！\n账号: {}\n", cfg.user.email);

  fmt::print(out, "\n=== 扫码登录 App ===\n");
  std::string link = QRLoginURL(client->BaseURL(), result->token);
  fmt::print(out, "正在打开浏览器显示登录二维码...\n");
  out.flush();
  auto opened = auth::OpenBrowserWithFallback(link);
  // Both an error and a false result from the browser attempt lead to printing the link for manual
  // use.
  if (opened && *opened) {
    fmt::print(out, "\n请使用 marlupad App 扫描浏览器中的二维码完成登录\n");
  } else {
    fmt::print(out, "\n请手动在浏览器中打开链接完成扫码登录:\n{}\n", link);
  }
  return Ok();
}

void AddLoginCommand(CLI::App* root) {
  CLI::App* command = AddCommand(
      root, "login", "登录 Marlu 账号",
      "通过 OAuth 登录 Marlu 账号。\n\n此命令将：\n  • 启动 OAuth 登录流程\n  • 获取并保存认证 "
      "Token\n\n如果已完成初始化，设备信息将由心跳服务自动上报。\n新用户建议先运行 'tovik setup' 完成首次初始化。");
  SetHandler(command, [](const std::vector<std::string>&) { return runLogin(StandardStreams()); });
}

}  // namespace tovik::cmd
