/*
 * Implements the notify test subcommand, which sends one test event through the local notifier,
 * the cloud notifier, or both. runTest loads the configuration first and stops only if that fails.
 * Each channel then prints its own success or failure line, so a failed channel still lets the
 * other run and the command still returns success. The flags fill the file-level options, which
 * the handler passes to runTest.
 */
#include <fmt/ostream.h>

#include "cmd/command.h"
#include "cmd/notify/cmd.h"
#include "cmd/notify/handlers.h"
#include "config/loader.h"
#include "notify/cloud.h"

namespace tovik::cmd::notify {
namespace {

// Bound to the flags by AddTestCommand; the parser fills it before the handler reads it.
TestOptions options;

void TestLocal(const tovik::notify::Event& event, const Streams& streams, const tovik::notify::PlatformProbe& probe) {
  fmt::print(streams.out, "正在测试本地通知...\n");
  tovik::notify::LocalNotifier notifier = tovik::notify::NewLocalNotifier(probe);
  if (auto shown = notifier.Notify(api::Context::Background(), event); !shown) {
    fmt::print(streams.out, "  ✗ 本地通知失败: {}\n", shown.error().message());
    return;
  }
  fmt::print(streams.out, "  ✓ 本地通知发送成功\n");
}

void TestCloud(const tovik::notify::Event& event, const config::Config& cfg, const Streams& streams,
               const std::optional<api::ClientSettings>& client_settings) {
  fmt::print(streams.out, "正在测试云端推送...\n");
  // Only whether a token is stored is checked here, not whether it has expired.
  if (cfg.auth.token.empty()) {
    fmt::print(streams.out, "  ✗ 未登录，无法测试云端推送\n");
    return;
  }
  std::shared_ptr<api::Client> client = api::NewClient(client_settings);
  client->SetToken(cfg.auth.token);
  const tovik::notify::CloudNotifier notifier = tovik::notify::NewCloudNotifier(client, cfg);
  if (auto pushed = notifier.Notify(api::Context::Background(), event); !pushed) {
    fmt::print(streams.out, "  ✗ 云端推送失败: {}\n", pushed.error().message());
    return;
  }
  fmt::print(streams.out, "  ✓ 云端推送发送成功\n");
}

}  // namespace

Result<void> runTest(const TestOptions& opts, const Streams& streams,
                     const std::optional<api::ClientSettings>& client_settings,
                     const tovik::notify::PlatformProbe& probe) {
  Result<config::Config> cfg = config::Load();
  if (!cfg) return Wrap(cfg.error(), "加载配置失败");
  // No flag means both channels. Giving both flags also runs both, since each condition below is
  // then true.
  const bool both = !opts.local && !opts.cloud;
  const tovik::notify::Event event = tovik::notify::NewEvent("tovik", "test", opts.title, opts.message);
  if (both || opts.local) TestLocal(event, streams, probe);
  if (both || opts.cloud) TestCloud(event, *cfg, streams, client_settings);
  fmt::print(streams.out, "\n测试完成\n");
  return Ok();
}

void AddTestCommand(CLI::App* notify) {
  CLI::App* command = AddCommand(notify, "test", "测试通知功能",
                                 "发送测试通知以验证通知功能是否正常工作。\n\n默认同时测试本地通知和云端推送。\n可使用 "
                                 "--local 或 --cloud 分别测试。");
  AddText(command, "--title", options.title, "通知标题");
  AddText(command, "--message", options.message, "通知内容");
  AddFlag(command, "--local", options.local, "仅测试本地通知");
  AddFlag(command, "--cloud", options.cloud, "仅测试云端推送");
  SetHandler(command, [](const std::vector<std::string>&) { return runTest(options, StandardStreams()); });
}

}  // namespace tovik::cmd::notify
