/*
 * Checks Printer output byte for byte, both plain and in colour. A result prints as an icon, the
 * bracketed name and the message, with continuation lines indented six spaces. A line for an
 * automatic fix or for the fix error may follow. PrintSummary lists only the non-zero counts, then
 * one verdict chosen by the worst status present.
 */
#include "doctor/printer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tovik::doctor {
namespace {

// ANSI escape sequences for green, yellow, red, bold, dim and reset.
const std::string G = "\x1b[32m", Y = "\x1b[33m", R = "\x1b[31m", B = "\x1b[1m", D = "\x1b[2m", E = "\x1b[0m";

CheckResult Make(std::string name, CheckStatus status, std::string message) {
  return CheckResult{.name = std::move(name), .status = status, .message = std::move(message)};
}

// In plain output, an unknown status prints "?", fixed adds an auto-fix line, and an error adds a
// fix-failed line after the message's own second line.
TEST(PrinterTest, HeaderAndResultsPlain) {
  std::ostringstream out;
  Printer p(out, false);
  p.PrintHeader("tovik Doctor");
  p.Print(Make("Tailscale", StatusOK, "Tailscale 已连接 (IP: 100.64.0.7)"));
  CheckResult fixed = Make("Service", StatusOK, "tovik 服务正在运行");
  fixed.fixed = true;
  p.Print(fixed);
  CheckResult failed = Make("Config", StatusWarning, "配置文件权限不安全 (644)，应为 0600\n第二行 (修复失败: denied)");
  failed.error = Error("denied");
  p.Print(failed);
  p.Print(Make("Odd", static_cast<CheckStatus>(5), "?"));
  EXPECT_EQ(out.str(),
            "\n=== tovik Doctor ===\n\n"
            " ✓ [Tailscale] Tailscale 已连接 (IP: 100.64.0.7)\n"
            " ✓ [Service] tovik 服务正在运行\n"
            "      ✓ 已自动修复\n"
            " ⚠ [Config] 配置文件权限不安全 (644)，应为 0600\n"
            "      第二行 (修复失败: denied)\n"
            "      ✗ 修复失败: denied\n"
            " ? [Odd] ?\n");
}

// Icons take their status colour, and an unknown status stays a bare "?". The name uses the status
// colour for OK and error but dim for unknown. Only OK messages are dimmed, and the fix lines are
// coloured whole, indent included.
TEST(PrinterTest, ResultsInColour) {
  std::ostringstream out;
  Printer p(out, true);
  EXPECT_EQ(p.getStatusIcon(StatusOK), G + "✓" + E);
  EXPECT_EQ(p.getStatusIcon(StatusWarning), Y + "⚠" + E);
  EXPECT_EQ(p.getStatusIcon(StatusError), R + "✗" + E);
  EXPECT_EQ(p.getStatusIcon(static_cast<CheckStatus>(3)), "?");

  p.PrintHeader("tovik Doctor");
  CheckResult ok = Make("mosh", StatusOK, "mosh 已安装");
  ok.fixed = true;
  p.Print(ok);
  CheckResult err = Make("Config", StatusError, "配置文件格式错误: x");
  err.error = Error("y");
  p.Print(err);
  p.Print(Make("Odd", static_cast<CheckStatus>(5), "m"));
  EXPECT_EQ(out.str(), "\n" + B + "=== tovik Doctor ===" + E + "\n\n" +                                       //
                           " " + G + "✓" + E + " " + G + "[mosh]" + E + " " + D + "mosh 已安装" + E + "\n" +  //
                           G + "      ✓ 已自动修复" + E + "\n" +                                              //
                           " " + R + "✗" + E + " " + R + "[Config]" + E + " 配置文件格式错误: x\n" +          //
                           R + "      ✗ 修复失败: y" + E + "\n" +                                             //
                           " ? " + D + "[Odd]" + E + " m\n");
}

// Summary parts are joined with a comma and a space; with no results the list is empty, leaving
// two spaces before the total. Any error outranks warnings, and zero results count as all passed.
// In colour, only the Summary label, each count and the verdict line are wrapped.
TEST(PrinterTest, Summary) {
  struct Case {
    std::string name;
    std::vector<CheckStatus> statuses;
    bool color;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"all passed",
       {StatusOK, StatusOK, StatusOK, StatusOK},
       false,
       "\n Summary: 4 passed (total: 4)\n\n ✓ 所有检查通过\n"},
      {"warnings",
       {StatusOK, StatusWarning, StatusWarning},
       false,
       "\n Summary: 1 passed, 2 warning(s) (total: 3)\n\n ⚠ 存在警告，建议检查配置\n"},
      {"warning and error, no ok",
       {StatusWarning, StatusError},
       false,
       "\n Summary: 1 warning(s), 1 error(s) (total: 2)\n\n ✗ 存在错误，请修复后重试\n"},
      {"only errors", {StatusError}, false, "\n Summary: 1 error(s) (total: 1)\n\n ✗ 存在错误，请修复后重试\n"},
      {"nothing", {}, false, "\n Summary:  (total: 0)\n\n ✓ 所有检查通过\n"},
      {"coloured",
       {StatusOK, StatusWarning, StatusError},
       true,
       "\n " + B + "Summary: " + E + G + "1 passed" + E + ", " + Y + "1 warning(s)" + E + ", " + R + "1 error(s)" + E +
           " (total: 3)\n\n" + R + " ✗ 存在错误，请修复后重试" + E + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CheckResult> results;
    // Only the status matters to the summary, so the name and message are placeholders.
    for (CheckStatus s : c.statuses) results.push_back(Make("x", s, ""));
    std::ostringstream out;
    Printer(out, c.color).PrintSummary(results);
    EXPECT_EQ(out.str(), c.want);
  }
}

}  // namespace
}  // namespace tovik::doctor
