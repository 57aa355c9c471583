#pragma once

#include <iostream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "doctor/checks.h"

namespace tovik::doctor {

// Prints results with status icons, colours and indentation.
class Printer {
 public:
  // `color` switches the styles on (see ColorEnabled for the terminal rule).
  Printer(std::ostream& out, bool color) : out_(out), color_(color) {}

  // An empty line, "=== title ===" in bold, an empty line.
  void PrintHeader(std::string_view title);
  // One result: icon, [name] in the status colour, the message (later lines
  // indented by six spaces), then the fixed or fix-failed line.
  void Print(const CheckResult& result);
  // The counts per status, the total and the verdict line.
  void PrintSummary(const std::vector<CheckResult>& results);

  // "✓" green, "⚠" yellow, "✗" red, "?" unstyled.
  std::string getStatusIcon(CheckStatus status) const;

 private:
  void printResult(const CheckResult& result);
  std::string style(std::string_view text, int code) const;

  std::ostream& out_;
  bool color_;
};

// A printer on standard output, styled when it is a terminal, NO_COLOR is
// empty and TERM is not "dumb".
Printer NewPrinter();

}  // namespace tovik::doctor
