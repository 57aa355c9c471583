/*
 * Formats doctor results for a terminal. style wraps text in an ANSI SGR code and a reset when
 * colour is on, and passes it unchanged otherwise. printResult and PrintSummary build their lines
 * from the icon, colour and count helpers and write them to the stream given at construction.
 */
#include "doctor/printer.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <unistd.h>

#include "base/strings.h"
#include "base/term.h"
#include "doctor/doctor.h"

namespace tovik::doctor {
namespace {

// ANSI SGR codes passed to style.
constexpr int kGreen = 32;
constexpr int kYellow = 33;
constexpr int kRed = 31;
constexpr int kBold = 1;
constexpr int kDim = 2;
constexpr std::string_view kIndent = "      ";

int statusColor(CheckStatus status) {
  switch (status) {
    case StatusOK:
      return kGreen;
    case StatusWarning:
      return kYellow;
    case StatusError:
      return kRed;
  }
  return kDim;
}

}  // namespace

Printer NewPrinter() { return Printer(std::cout, ColorEnabled(STDOUT_FILENO)); }

std::string Printer::style(std::string_view text, int code) const {
  if (!color_) return std::string(text);
  // For example, code 32 and "ok" give \x1b[32mok\x1b[0m, where the reset ends the colour right
  // after the text.
  return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
}

void Printer::PrintHeader(std::string_view title) {
  fmt::print(out_, "\n{}\n\n", style(fmt::format("=== {} ===", title), kBold));
}

std::string Printer::getStatusIcon(CheckStatus status) const {
  switch (status) {
    case StatusOK:
      return style("✓", kGreen);
    case StatusWarning:
      return style("⚠", kYellow);
    case StatusError:
      return style("✗", kRed);
  }
  return "?";
}

void Printer::Print(const CheckResult& result) { printResult(result); }

void Printer::printResult(const CheckResult& result) {
  fmt::print(out_, " {} ", getStatusIcon(result.status));
  fmt::print(out_, "{} ", style(fmt::format("[{}]", result.name), statusColor(result.status)));
  // An OK message is dimmed as a whole and not split, so its later lines are not indented.
  if (result.status == StatusOK) {
    fmt::print(out_, "{}\n", style(result.message, kDim));
  } else {
    // A message of "a", a newline, then "b" prints a beside the name and b on its own line after
    // six spaces.
    std::vector<std::string> lines = Split(result.message, '\n');
    fmt::print(out_, "{}\n", lines.empty() ? "" : lines.front());
    for (size_t i = 1; i < lines.size(); ++i) fmt::print(out_, "{}{}\n", kIndent, lines[i]);
  }
  if (result.fixed) fmt::print(out_, "{}\n", style(fmt::format("{}✓ 已自动修复", kIndent), kGreen));
  if (result.error) {
    fmt::print(out_, "{}\n", style(fmt::format("{}✗ 修复失败: {}", kIndent, result.error->message()), kRed));
  }
}

void Printer::PrintSummary(const std::vector<CheckResult>& results) {
  std::map<CheckStatus, int> counts = CountByStatus(results);
  // operator[] yields 0 for statuses absent from the counts.
  const int ok = counts[StatusOK];
  const int warnings = counts[StatusWarning];
  const int errors = counts[StatusError];

  std::string line = "\n " + style("Summary: ", kBold);
  bool printed = false;
  if (ok > 0) {
    line += style(fmt::format("{} passed", ok), kGreen);
    printed = true;
  }
  if (warnings > 0) {
    if (printed) line += ", ";
    line += style(fmt::format("{} warning(s)", warnings), kYellow);
    printed = true;
  }
  if (errors > 0) {
    if (printed) line += ", ";
    line += style(fmt::format("{} error(s)", errors), kRed);
  }
  // The total is results.size(), so it also counts results with other statuses; 3 OK and 1 warning
  // give "3 passed, 1 warning(s) (total: 4)".
  line += fmt::format(" (total: {})\n\n", results.size());

  // Errors outrank warnings; with no results at all the all-passed verdict is printed.
  if (errors > 0) {
    line += style(" ✗ 存在错误，请修复后重试", kRed);
  } else if (warnings == 0) {
    line += style(" ✓ 所有检查通过", kGreen);
  } else {
    line += style(" ⚠ 存在警告，建议检查配置", kYellow);
  }
  fmt::print(out_, "{}\n", line);
  out_.flush();
}

}  // namespace tovik::doctor
