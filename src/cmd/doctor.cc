/*
 * Wires `tovik doctor`: the --fix flag is bound to a file-level DoctorOptions that the handler
 * passes to runDoctor. runDoctor builds a Doctor over the loaded configuration, or the defaults,
 * registers the Tailscale, config, service and mosh checks in that order, then prints a header,
 * each result and a summary.
 */
#include "cmd/doctor.h"

#include <memory>

#include "cmd/commands.h"
#include "config/defaults.h"
#include "config/loader.h"
#include "doctor/doctor.h"
#include "doctor/printer.h"

namespace tovik::cmd {
namespace {

DoctorOptions options;

}  // namespace

Result<void> runDoctor(const DoctorOptions& opts, const Streams& streams,
                       const doctor::ServiceCheck::Detector& detect) {
  // A broken file is the Config check's to report, not a reason to stop.
  config::Config cfg = config::DefaultConfig();
  // A missing file, or one that fails to load, leaves the defaults in place.
  if (config::Exists()) {
    if (auto loaded = config::Load(); loaded) cfg = std::move(*loaded);
  }

  doctor::Doctor doc = doctor::NewDoctor(cfg);
  doc.AddCheck(std::make_unique<doctor::TailscaleCheck>(cfg));
  doc.AddCheck(std::make_unique<doctor::ConfigCheck>(cfg));
  doc.AddCheck(std::make_unique<doctor::ServiceCheck>(cfg, detect));
  doc.AddCheck(std::make_unique<doctor::MoshCheck>(cfg));

  doctor::Printer printer(streams.out, streams.color);
  printer.PrintHeader("tovik Doctor");
  // The header is flushed before any check starts, so it is already out while the checks run.
  streams.out.flush();
  // With --fix the Doctor runs its repairing pass; otherwise it only runs the checks. Either way
  // the command returns success.
  const std::vector<doctor::CheckResult> results = opts.fix ? doc.RunAndFix() : doc.Run();
  for (const doctor::CheckResult& result : results) printer.Print(result);
  printer.PrintSummary(results);
  return Ok();
}

void AddDoctorCommand(CLI::App* root) {
  CLI::App* command =
      AddCommand(root, "doctor", "诊断 tovik 配置问题",
                 "运行诊断检查，发现并修复常见的配置问题。\n\n检查项目包括：\n  • Tailscale 安装和运行状态\n  • "
                 "配置文件完整性和权限\n  • 系统服务状态\n  • mosh 安装状态\n\n使用 --fix 参数可自动修复部分问题。");
  AddFlag(command, "--fix", options.fix, "自动修复发现的问题");
  SetHandler(command, [](const std::vector<std::string>&) { return runDoctor(options, StandardStreams()); });
}

}  // namespace tovik::cmd
