/*
 * Runs the interactive setup wizard. runSetup loads the stored configuration or the defaults, and
 * resets it under --force or when the user declines to resume. It then runs each setup step in
 * order against that one in-memory configuration, reading answers through a shared LineReader. A
 * failed step stops the run after saving what was gathered; after the last step the configuration
 * is saved and its file permissions fixed.
 */
#include "cmd/setup.h"

#include <fmt/ostream.h>

#include <istream>
#include <ostream>

#include "build_info.h"
#include "cmd/command.h"
#include "cmd/commands.h"
#include "cmd/setup_steps.h"
#include "config/defaults.h"
#include "config/loader.h"

namespace tovik::cmd {

config::Config loadOrCreateConfig() {
  if (config::Exists()) {
    // A file that exists but fails to load falls through to the defaults below, with no message.
    if (auto loaded = config::Load(); loaded) return *std::move(loaded);
  }
  return config::DefaultConfig();
}

bool needsResume(const config::Config& config) { return !config.auth.token.empty(); }

bool resumePrompt(config::Config& config, LineReader& reader, std::ostream& out) {
  fmt::print(out, "\n检测到已有登录记录（{}）。\n", config.user.email.empty() ? "未知用户" : config.user.email);
  if (!AskYesNo(out, reader, "是否继续当前初始化？[Y/n]: ")) {
    fmt::print(out, "\n将覆盖现有配置，重新开始初始化。\n");
    fmt::print(out, "提示: 如需完全清理，可先运行 'tovik uninstall'。\n\n");
    config = config::DefaultConfig();
    return false;
  }
  fmt::print(out, "\n");
  return true;
}

namespace {

void printClosing(std::ostream& out) {
  fmt::print(out, "\n✓ 初始化完成！\n");
  fmt::print(out, "\n下一步：\n");
  fmt::print(out, "  tovik status    - 查看运行状态\n");
  fmt::print(out, "  tovik doctor    - 诊断配置问题\n");
  fmt::print(out, "  tovik restart   - 重启服务（立即启动心跳和通知）\n");
  fmt::print(out, "\n提示: 系统服务将在下次系统启动时自动运行。\n");
  fmt::print(out, "如需立即启动后台服务，请运行 'tovik restart'。\n");
}

}  // namespace

Result<void> runSetup(const SetupOptions& options, std::istream& in, const SetupContext& ctx) {
  std::ostream& out = ctx.out;
  LineReader reader(in);
  config::Config config = loadOrCreateConfig();

  if (options.force) {
    fmt::print(out, "强制模式: 将重新执行所有步骤\n");
    config = config::DefaultConfig();
  } else if (needsResume(config)) {
    // The return value is not needed, because on a no the prompt has already reset config.
    resumePrompt(config, reader, out);
  }

  const auto& steps = SetupSteps();
  for (size_t i = 0; i < steps.size(); ++i) {
    const SetupStep& step = steps[i];
    // Numbers are one-based, so the second of six steps prints '步骤 2/6'.
    fmt::print(out, "\n=== 步骤 {}/{}: {} ===\n", i + 1, steps.size(), step.title);
    out.flush();
    Result<bool> skipped = step.run(config, ctx, reader);
    if (!skipped) {
      fmt::print(out, "\n步骤 {} 失败: {}\n", step.title, skipped.error().message());
      // Keep what was gathered (a fresh login above all) so the next run resumes.
      if (auto saved = config::Save(config); saved) {
        fmt::print(out, "\n配置已保存，您可以稍后运行 'tovik setup' 继续。\n");
      } else {
        fmt::print(out, "\n警告: 保存配置失败: {}\n", saved.error().message());
      }
      out.flush();
      // The step's own error is returned unwrapped, after the save attempt, whatever that
      // attempt's outcome.
      return skipped.error();
    }
    if (*skipped) fmt::print(out, "  ✓ 已跳过（已完成）\n");
  }

  fmt::print(out, "\n=== 保存配置 ===\n");
  if (auto saved = config::Save(config); !saved) return Wrap(saved.error(), "保存配置失败");
  // A failure to fix permissions only warns, since the configuration is already written.
  if (auto fixed = config::FixPermission(); !fixed) {
    fmt::print(out, "警告: 修复配置文件权限失败: {}\n", fixed.error().message());
  }
  printClosing(out);
  out.flush();
  return Ok();
}

namespace {

// Filled from --force by the parser before the handler runs.
SetupOptions options;

}  // namespace

void AddSetupCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "setup", "首次初始化 Marlu PC 端",
                                 "首次初始化 Marlu PC 端，完成以下步骤：\n\n  1. 检查环境（Tailscale、sudo 权限）\n  2. OAuth 登录\n  3. 上报设备信息到云端\n  4. 安装 mosh（弱网 SSH 服务端）\n  5. 安装系统服务（可选）\n  6. 配置通知（可选）\n\n如果检测到部分初始化，将提示您从断点处继续。\n使用 --force 可强制重新执行所有步骤。");
  AddFlag(command, "-f,--force", options.force, "强制重新执行所有步骤（忽略已有配置）");
  SetHandler(command, [](const std::vector<std::string>&) -> Result<void> {
    const Streams streams = StandardStreams();
    auto executable = service::ExecutablePath();
    // A failed path lookup leaves executable_path empty, which the service and notification steps
    // treat as a reason to skip or warn.
    const SetupContext ctx{
        .out = streams.out,
        .executable_path = executable ? *executable : std::string(),
        .cloud = {.base_url = TOVIK_BUILD_CLOUD_ORIGIN},
    };
    return runSetup(options, streams.in, ctx);
  });
}

}  // namespace tovik::cmd
