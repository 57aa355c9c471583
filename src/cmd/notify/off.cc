#include "cmd/command.h"
#include "cmd/notify/cmd.h"

namespace tovik::cmd::notify {
namespace {

Result<void> runOff(const std::vector<std::string>&) { return Error("tovik notify off 尚未实现"); }

}  // namespace

void AddOffCommand(CLI::App* notify) {
  CLI::App* command = AddCommand(notify, "off", "禁用通知功能",
                                 "禁用 tovik 的通知功能。\n\n禁用后，tovik 将不再显示通知，并移除 AI 工具的钩子。");
  SetHandler(command, [](const std::vector<std::string>& args) { return runOff(args); });
}

}  // namespace tovik::cmd::notify
