/*
 * Registers `notify hook` with its install, uninstall and list subcommands, and gives Codex a
 * direct entry point. The hook command itself takes --tool and --event. When run without a
 * subcommand, it reads an AI tool's event from standard input through runHookEvent. Each
 * subcommand builds a hook manager that writes to standard output and passes it to the matching
 * handler. runCodexEvent bypasses the flags and standard input and fixes the tool and event
 * itself.
 */
#include "cmd/notify/hook.h"

#include "cmd/command.h"
#include "cmd/notify/cmd.h"
#include "cmd/notify/handlers.h"
#include "cmd/notify/hook_event.h"

namespace tovik::cmd::notify {
namespace {

// Filled by the parser from --tool and --event and read by the hook handler after parsing, so it
// must live beyond AddHookCommand.
HookEventOptions options;

}  // namespace

Result<void> runCodexEvent(const std::string& event_json) {
  // The event is always "complete", so CodexText takes its task-finished path whatever the JSON
  // contains.
  return handleHookInput(HookEventOptions{.tool = "codex", .event = "complete"}, event_json, StandardStreams());
}

void AddHookCommand(CLI::App* notify) {
  CLI::App* hook = AddCommand(
      notify, "hook", "管理 AI 工具钩子",
      "管理 AI 工具的通知钩子集成。\n\n支持的 AI 工具：\n  • Claude Code (~/.claude/settings.json)\n  • Codex CLI "
      "(~/.codex/config.toml)\n  • Gemini CLI (~/.gemini/settings.json)\n\n用法：\n  tovik notify hook --tool=claude "
      "--event=stop     # 处理钩子事件\n  tovik notify hook install [tool]                  # 安装钩子\n  tovik notify "
      "hook uninstall [tool]                # 卸载钩子\n  tovik notify hook list                           # "
      "列出钩子状态");
  AddText(hook, "--tool", options.tool, "工具名称（claude/codex/gemini）");
  AddText(hook, "--event", options.event, "事件类型（stop/notification）");

  CLI::App* install =
      AddCommand(hook, "install [tool]", "安装钩子到指定工具",
                 "安装通知钩子到指定的 AI 工具。\n\n如果不指定工具名称，则安装到所有支持的 AI "
                 "工具。\n\n示例：\n  tovik notify hook install        # 安装到所有工具\n  tovik notify "
                 "hook install claude # 仅安装到 Claude Code\n  tovik notify hook install codex  # "
                 "仅安装到 Codex CLI\n  tovik notify hook install gemini # 仅安装到 Gemini CLI");
  SetHandler(install, [](const std::vector<std::string>& args) {
    const Streams streams = StandardStreams();
    // The manager writes its own messages to the same stream as the handler, so the two kinds of
    // output interleave in order.
    return runHookInstall(args, streams, tovik::notify::NewHookManager(streams.out));
  });

  CLI::App* uninstall = AddCommand(hook, "uninstall [tool]", "从指定工具移除钩子",
                                   "从指定的 AI 工具移除通知钩子。\n\n如果不指定工具名称，则从所有工具移除钩子。\n\n"
                                   "示例：\n  tovik notify hook uninstall        # 从所有工具移除\n  tovik notify hook "
                                   "uninstall claude # 仅从 Claude Code 移除");
  SetHandler(uninstall, [](const std::vector<std::string>& args) {
    const Streams streams = StandardStreams();
    return runHookUninstall(args, streams, tovik::notify::NewHookManager(streams.out));
  });

  CLI::App* list = AddCommand(hook, "list", "列出已安装的钩子", "列出所有 AI 工具的钩子安装状态。");
  SetHandler(list, [](const std::vector<std::string>&) {
    const Streams streams = StandardStreams();
    return runHookList(streams, tovik::notify::NewHookManager(streams.out));
  });

  // Registered after its subcommands: without one, hook handles an AI tool's event.
  SetHandler(hook, [hook](const std::vector<std::string>&) {
    // The help text is formatted here so runHookEvent can print it when a flag is missing without
    // holding the parser. This handler runs only when no subcommand was given.
    return runHookEvent(options, StandardStreams(), FormatHelp(hook));
  });
}

}  // namespace tovik::cmd::notify
