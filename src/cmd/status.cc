/*
 * Prints the status report: authentication, service, heartbeat, network and notification sections,
 * in that order. runStatus loads the configuration once, trims the cloud origin, and hands each
 * section a Report that writes lines to the given streams and colours values only when the streams
 * allow it. The service section asks the injected manager factory for live state. The hooks line
 * asks the hook manager, with its warnings discarded.
 */
#include "cmd/status.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <chrono>
#include <sstream>

#include "api/client.h"
#include "base/strings.h"
#include "base/term.h"
#include "cmd/commands.h"
#include "config/loader.h"
// Angle brackets: a quoted include would find cmd/notify/hook.h beside this file.
#include <notify/hook.h>

namespace tovik::cmd {
namespace {

// Prints one report line, the value coloured when the streams allow it.
class Report {
 public:
  // Keeps a reference to the streams, which must outlive the Report; in runStatus they are the
  // caller's argument and so outlive the local Report.
  explicit Report(const Streams& streams) : streams_(streams) {}

  std::string Green(std::string_view v) const { return Colorize(v, Color::kGreen, streams_.color); }
  std::string Red(std::string_view v) const { return Colorize(v, Color::kRed, streams_.color); }
  std::string Yellow(std::string_view v) const { return Colorize(v, Color::kYellow, streams_.color); }
  std::string OnOff(bool on, std::string_view yes, std::string_view no) const { return on ? Green(yes) : Red(no); }

  template <typename... Args>
  void Line(fmt::format_string<Args...> format, Args&&... args) const {
    fmt::print(streams_.out, format, std::forward<Args>(args)...);
    streams_.out << '\n';
  }

 private:
  const Streams& streams_;
};

std::string formatLocalStamp(const Time& t) {
  CivilTime c = ToCivil(t);
  // Zero-padded fields give a fixed 'YYYY-MM-DD HH:MM:SS' shape from the civil time that ToCivil
  // returns.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

void printAuthentication(const Report& r, const config::Config& cfg, const std::string& origin) {
  r.Line("\nAuthentication:");
  if (cfg.auth.token.empty()) {
    r.Line("  Logged in:  {}", r.Red("No"));
    return;
  }
  r.Line("  User:       {}", cfg.user.email);
  r.Line("  Logged in:  {}", r.Green("Yes"));
  if (cfg.auth.IsExpired()) {
    r.Line("  Token:      {}", r.Red("Expired"));
  } else {
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(cfg.auth.expires_at.Sub(Now()));
    // Whole days come from integer division of hours: 47 hours left shows 1 day, and anything
    // under 24 hours shows 0.
    r.Line("  Token:      {} (expires in {} days)", r.Green("Valid"), hours.count() / 24);
  }
  r.Line("  📲 Scan Login:  {}/qr-login.html", origin);
  r.Line("  🌐 Dashboard:   {}/dashboard.html", origin);
}

void printService(const Report& r, const StatusEnv& env) {
  r.Line("\nService:");
  // An empty factory, or one returning null, counts as not installed, the same as a missing
  // service.
  std::unique_ptr<service::Manager> manager = env.new_manager ? env.new_manager(env.executable) : nullptr;
  if (!manager || !manager->IsInstalled()) {
    r.Line("  Installed:  {}", r.Yellow("No"));
    return;
  }
  auto status = manager->Status();
  // When the service is installed but its status cannot be read, it is shown as unknown rather
  // than failing the report.
  if (!status) {
    r.Line("  Running:    {}", r.Yellow("Unknown"));
    return;
  }
  if (status->running) {
    r.Line("  Running:    {} (PID: {})", r.Green("Yes"), status->pid);
    r.Line("  Uptime:     {}", FormatDuration(roundToMinute(status->uptime)));
  } else {
    r.Line("  Running:    {}", r.Red("No"));
  }
  r.Line("  Autostart:  {}", status->enabled ? r.Green("Enabled") : r.Yellow("Disabled"));
}

void printHeartbeat(const Report& r, const config::HeartbeatConfig& hb) {
  r.Line("\nHeartbeat:");
  if (!hb.enabled) {
    r.Line("  Enabled:    {}", r.Red("No"));
    return;
  }
  r.Line("  Enabled:    {}", r.Green("Yes"));
  r.Line("  Interval:   {} seconds", hb.interval);
  // A zero time means no run was recorded, so the line is left out.
  if (!hb.last_run.IsZero()) r.Line("  Last run:   {}", formatLocalStamp(hb.last_run));
}

void printNetwork(const Report& r, const config::PCInfo& pc) {
  r.Line("\nNetwork:");
  r.Line("  Tailscale IP:  {}", pc.tailscale_ip.empty() ? r.Red("Not detected") : r.Green(pc.tailscale_ip));
  if (!pc.tmux_sessions.empty()) r.Line("  Tmux sessions: {}", FormatList(pc.tmux_sessions));
}

void printNotification(const Report& r, const config::NotifyConfig& n, const StatusEnv& env, const Streams& streams) {
  r.Line("\nNotification:");
  if (!n.enabled) {
    r.Line("  Status:      {}", r.Red("Disabled"));
    return;
  }
  r.Line("  Status:      {}", r.Green("Enabled"));
  r.Line("  Cloud push:  {}", r.OnOff(n.cloud_push, "Enabled", "Disabled"));
  r.Line("  Local:       {}", r.OnOff(n.local_notification, "Enabled", "Disabled"));
  if (!n.tools.empty()) r.Line("  Tools:       {}", FormatList(n.tools));

  // Warnings about unreadable tool files have no place in this report.
  std::ostringstream ignored;
  // Fifteen spaces, the width of the '  Hooks:       ' label, so later tools line up under the
  // first.
  const std::string indent(15, ' ');
  std::string hooks = "  Hooks:       ";
  bool first = true;
  for (const tovik::notify::HookStatus& hook : tovik::notify::HookManager(env.executable, &ignored).GetStatus()) {
    if (!first) hooks += indent;
    first = false;
    // Each entry ends with its own newline, so the block is written straight to the stream rather
    // than through Line.
    hooks += fmt::format("{}:{}\n", hook.tool, hook.installed ? r.Green(" ✓") : r.Red(" ✗"));
  }
  streams.out << hooks;
}

}  // namespace

Duration roundToMinute(Duration uptime) {
  constexpr Duration kMinute = std::chrono::minutes(1);
  // Duration % keeps the sign of uptime, so rounding is to the nearest minute with halves away
  // from zero: 3m29s gives 3m, 3m30s gives 4m and -90s gives -2m.
  const Duration rest = uptime % kMinute;
  Duration down = uptime - rest;
  if (rest >= kMinute / 2) return down + kMinute;
  if (rest <= -kMinute / 2) return down - kMinute;
  return down;
}

Result<void> runStatus(const StatusEnv& env, const Streams& streams) {
  auto loaded = config::Load();
  if (!loaded) return Wrap(loaded.error(), "加载配置失败");
  const config::Config& cfg = *loaded;

  // Trailing slashes are stripped next so the links in the authentication section get exactly one
  // '/' before the page name.
  std::string origin = env.cloud_origin.empty() ? api::DefaultBaseURL() : env.cloud_origin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();

  Report r(streams);
  r.Line("Marlu CLI Status");
  r.Line("=================");
  printAuthentication(r, cfg, origin);
  printService(r, env);
  printHeartbeat(r, cfg.heartbeat);
  printNetwork(r, cfg.pc_info);
  printNotification(r, cfg.notify, env, streams);
  streams.out.flush();
  return Ok();
}

void AddStatusCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "status", "显示 tovik 运行状态",
                                 "显示 tovik 当前运行状态，包括：\n\n  • 登录状态和用户信息\n  • 心跳上报状态\n  • "
                                 "mosh 安装状态\n  • 系统服务状态\n  • 通知服务状态");
  SetHandler(command, [](const std::vector<std::string>&) {
    StatusEnv env;
    // A failed path lookup leaves the executable empty; the cloud origin is not set here.
    env.executable = service::ExecutablePath().value_or("");
    return runStatus(env, StandardStreams());
  });
}

}  // namespace tovik::cmd
