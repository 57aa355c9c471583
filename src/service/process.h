#pragma once

#include <string_view>

#include "base/time.h"

namespace tovik::service {

// Matched against full command lines of running processes.
inline constexpr std::string_view kProcessPattern = "tovik daemon";

// What the process probe found.
struct ProcessInfo {
  bool running = false;
  int pid = 0;
  Duration uptime{0};
};

// `pgrep -f "tovik daemon"`; the first PID it lists, and its age from
// `ps -p <pid> -o etime=`. Any failure reads as "not running" or uptime 0.
ProcessInfo checkProcess();

// The elapsed-time form of ps, [[DD-]hh:]mm:ss; 0 for anything else.
Duration parseElapsedTime(std::string_view text);

}  // namespace tovik::service
