/*
 * Decides whether terminal colour is wanted and wraps values in ANSI escape codes.
 */
#include "base/term.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tovik {

bool IsTerminal(int fd) { return isatty(fd) == 1; }

bool ColorEnabled(int fd) {
  const char* no_color = std::getenv("NO_COLOR");
  // NO_COLOR set to an empty value does not turn colour off.
  if (no_color != nullptr && no_color[0] != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return IsTerminal(fd);
}

std::string Colorize(std::string_view value, Color color, bool enabled) {
  if (!enabled) return std::string(value);
  // For kRed and "x" this gives ESC[31mx ESC[0m without the space.
  return fmt::format("\x1b[{}m{}\x1b[0m", static_cast<int>(color), value);
}

}  // namespace tovik
