#include "cmd/command.h"
#include "cmd/commands.h"

namespace tovik::cmd {
namespace {

struct Options {
  bool fix = false;
};

Options options;

Result<void> runDoctor() { return Error("tovik doctor 尚未实现"); }

}  // namespace

void AddDoctorCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "doctor", "诊断 tovik 配置问题",
                                 "运行诊断检查，发现并修复常见的配置问题。\n\n检查项目包括：\n  • Tailscale 安装和运行状态\n  • 配置文件完整性和权限\n  • 系统服务状态\n  • mosh 安装状态\n\n使用 --fix 参数可自动修复部分问题。");
  AddFlag(command, "--fix", options.fix, "自动修复发现的问题");
  SetHandler(command, [](const std::vector<std::string>&) { return runDoctor(); });
}

}  // namespace tovik::cmd
