#pragma once

#include <string>
#include <string_view>

namespace tovik {

// ANSI colour codes used for values.
enum class Color { kRed = 31, kGreen = 32, kYellow = 33, kBlue = 34, kCyan = 36, kGray = 90, kBold = 1 };

// Colour is on when `fd` is a terminal, NO_COLOR is empty and TERM is not "dumb".
bool ColorEnabled(int fd);

// Wraps a value as ESC[<code>m value ESC[0m when `enabled`, else returns it unchanged.
std::string Colorize(std::string_view value, Color color, bool enabled);

// Whether a file descriptor is a terminal.
bool IsTerminal(int fd);

}  // namespace tovik
