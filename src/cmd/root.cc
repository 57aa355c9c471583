/*
 * Builds the tovik command tree and runs it for one process invocation. Execute first diverts a
 * single JSON-object argument to the Codex event handler, then answers 'help' itself, and
 * otherwise lets the parser pick and run a subcommand. Failures come from two places: parse errors
 * caught as exceptions, and handler errors read from LastFailure after parsing. Both are reported
 * against the command where they happened.
 */
#include "cmd/root.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <iostream>

#include "base/json.h"
#include "cmd/command.h"
#include "cmd/commands.h"
#include "cmd/notify/cmd.h"
#include "cmd/notify/hook.h"
#include "version/version.h"

namespace tovik::cmd {
namespace {

constexpr const char* kRootShort = "Marlu CLI - PC 端远程终端管理工具";
constexpr const char* kRootLong =
    "tovik 是 Marlu 项目的 PC 端 CLI 工具，提供以下功能：\n\n- 设备注册与心跳上报\n- AI 工具通知（本地 + "
    "云端推送）\n- 系统服务管理（systemd/launchd）\n- mosh 安装与管理\n\n使用 'tovik setup' 进行首次初始化。";

bool root_verbose = false;

// The deepest command the parser had reached.
const CLI::App* DeepestCommand(const CLI::App* root) {
  // Walks down the chosen subcommands, following the last one at each level, until it reaches a
  // command with none chosen; for 'tovik notify test' it ends at test.
  const CLI::App* current = root;
  while (true) {
    const auto chosen = const_cast<CLI::App*>(current)->get_subcommands();
    if (chosen.empty()) return current;
    current = chosen.back();
  }
}

void ReportFailure(const CLI::App* command, const std::string& message) {
  fmt::print(std::cerr, "Error: {}\n{}\n", message, FormatUsage(command));
  fmt::print(std::cerr, "{}\n", message);
}

// Codex runs its notify program with the event as one JSON argument.
bool IsCodexEvent(int argc, char** argv) {
  // The first-character test avoids a JSON parse for ordinary arguments; a lone argument that is
  // not a JSON object goes to the normal parser.
  if (argc != 2 || argv[1][0] != '{') return false;
  auto json = ParseJson(argv[1]);
  return json && json->is_object();
}

}  // namespace

void SetVersion(const std::string& version, const std::string& commit, const std::string& date) {
  version::Set(version, commit, date);
}

std::unique_ptr<CLI::App> NewRootCommand() {
  auto root = std::make_unique<CLI::App>(kRootShort, "tovik");
  Describe(root.get(), "", kRootShort, kRootLong);
  root->set_help_flag("-h,--help", "help for tovik");
  root->set_version_flag("--version", "tovik " + version::Get().version, "version for tovik");
  // Persistent flags: subcommands pass what they do not know up to the root.
  root->fallthrough();
  AddFlag(root.get(), "-v,--verbose", root_verbose, "显示详细输出");
  ShowHelpWhenRun(root.get());

  AddCompletionCommand(root.get());
  AddDaemonCommand(root.get());
  AddDoctorCommand(root.get());
  AddHelpCommand(root.get());
  AddLoginCommand(root.get());
  AddLogoutCommand(root.get());
  notify::AddNotifyCommand(root.get());
  AddRestartCommand(root.get());
  AddSetupCommand(root.get());
  AddStatusCommand(root.get());
  AddUninstallCommand(root.get());
  AddUpdateCommand(root.get());
  AddVersionCommand(root.get());
  return root;
}

int Execute(int argc, char** argv) {
  if (IsCodexEvent(argc, argv)) {
    if (auto r = notify::runCodexEvent(argv[1]); !r) {
      fmt::print(std::cerr, "{}\n", r.error().message());
      return 1;
    }
    return 0;
  }

  auto root = NewRootCommand();
  // "help" takes a command path; the parser would read those words as
  // commands of their own.
  std::vector<std::string> words(argv + 1, argv + argc);
  // Only this copy drops the verbose flag, so 'tovik -v help status' still reaches runHelp with
  // {"status"}, while the parser below still sees the full argv.
  std::erase_if(words, [](const std::string& w) { return w == "-v" || w == "--verbose"; });
  if (!words.empty() && words.front() == "help") {
    runHelp(root.get(), std::vector<std::string>(words.begin() + 1, words.end()));
    return 0;
  }

  // Cleared before parsing so that a failure left by an earlier run in the same process is not
  // reported for this one.
  LastFailure() = {};
  try {
    root->parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // Help is printed for the subcommand that asked for it, not for the root.
    std::cout << FormatHelp(DeepestCommand(root.get()));
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << FormatHelp(root.get());
    return 0;
  } catch (const CLI::CallForVersion& e) {
    fmt::print("{}\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    ReportFailure(DeepestCommand(root.get()), e.what());
    return 1;
  }
  const HandlerFailure failure = LastFailure();
  if (failure.error) {
    ReportFailure(failure.command, failure.error->message());
    return 1;
  }
  return 0;
}

}  // namespace tovik::cmd
