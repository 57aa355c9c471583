#include "cmd/command.h"
#include "cmd/commands.h"

namespace tovik::cmd {
namespace {

struct Options {
  bool check = false;
  std::string version = "";
  bool skip_verify = false;
  std::string source = "nimbara";
};

Options options;

Result<void> runUpdate() { return Error("tovik update 尚未实现"); }

}  // namespace

void AddUpdateCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "update", "更新 tovik 到最新版本",
                                 "检查并更新 tovik 到最新版本。\n\n默认从 nimbara 下载最新版本，也可使用 --source github 从 GitHub 下载。\n可以使用 --version 指定要安装的版本，\n或使用 --check 仅检查是否有新版本可用。\n\n下载的文件会进行 SHA256 校验以确保完整性。\n如果后台 daemon 正在运行，更新完成后会自动重启。");
  AddFlag(command, "--check", options.check, "仅检查是否有新版本");
  AddText(command, "--version", options.version, "指定要安装的版本");
  AddFlag(command, "--skip-verify", options.skip_verify, "跳过 SHA256 校验");
  AddText(command, "--source", options.source, "下载源: nimbara 或 github");
  SetHandler(command, [](const std::vector<std::string>&) { return runUpdate(); });
}

}  // namespace tovik::cmd
