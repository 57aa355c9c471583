#include "cmd/command.h"
#include "cmd/notify/cmd.h"

namespace tovik::cmd::notify {
namespace {

struct Options {
  std::string title = "Marlu 测试通知";
  std::string message = "这是一条测试通知消息";
  bool local = false;
  bool cloud = false;
};

Options options;

Result<void> runTest(const std::vector<std::string>&) { return Error("tovik notify test 尚未实现"); }

}  // namespace

void AddTestCommand(CLI::App* notify) {
  CLI::App* command = AddCommand(notify, "test", "测试通知功能",
                                 "发送测试通知以验证通知功能是否正常工作。\n\n默认同时测试本地通知和云端推送。\n可使用 --local 或 --cloud 分别测试。");
  AddText(command, "--title", options.title, "通知标题");
  AddText(command, "--message", options.message, "通知内容");
  AddFlag(command, "--local", options.local, "仅测试本地通知");
  AddFlag(command, "--cloud", options.cloud, "仅测试云端推送");
  SetHandler(command, [](const std::vector<std::string>& args) { return runTest(args); });
}

}  // namespace tovik::cmd::notify
