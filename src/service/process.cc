/*
 * Finds the daemon by its command line with pgrep and reads its age from ps, converting the
 * elapsed-time text into a Duration. Each failure leaves the default fields in place instead of
 * returning an error.
 */
#include "service/process.h"

#include <charconv>
#include <string>
#include <vector>

#include "base/strings.h"
#include "platform/exec.h"

namespace tovik::service {
namespace {

// A whole decimal number, or -1.
long long parseNumber(std::string_view text) {
  long long value = 0;
  if (text.empty()) return -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts a leading minus but not a plus. A negative value, trailing characters or no
  // digits all give -1.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return -1;
  return value;
}

}  // namespace

Duration parseElapsedTime(std::string_view text) {
  const std::vector<std::string> parts = Split(TrimSpace(text), ':');
  long long days = 0, hours = 0, minutes = 0, seconds = 0;
  // Two fields mean mm:ss, so "05:03" is 303 s. Three fields may carry a day prefix, so
  // "1-02:03:04" is 86400 + 7200 + 180 + 4 = 93784 s.
  if (parts.size() == 2) {
    minutes = parseNumber(parts[0]);
    seconds = parseNumber(parts[1]);
  } else if (parts.size() == 3) {
    std::string_view first = parts[0];
    if (const auto dash = first.find('-'); dash != std::string_view::npos) {
      days = parseNumber(first.substr(0, dash));
      first = first.substr(dash + 1);
    }
    hours = parseNumber(first);
    minutes = parseNumber(parts[1]);
    seconds = parseNumber(parts[2]);
  } else {
    return Duration(0);
  }
  // A field that failed to parse is -1, so one bad part makes the whole result 0.
  if (days < 0 || hours < 0 || minutes < 0 || seconds < 0) return Duration(0);
  return std::chrono::seconds(days * 86400 + hours * 3600 + minutes * 60 + seconds);
}

ProcessInfo checkProcess() {
  ProcessInfo info;
  auto listed = platform::RunCommandWithOutput("pgrep", {"-f", std::string(kProcessPattern)});
  // No match, or a pgrep failure, means not running.
  if (!listed.ok() || listed.result.stdout_text.empty()) return info;
  const std::string first_line = SplitLines(listed.result.stdout_text).front();

  // The line should be a PID alone; read the number it starts with.
  int pid = 0;
  const std::string_view line = TrimSpace(first_line);
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
  // Leading digits are enough; any text after them is ignored.
  if (ec != std::errc() || end == line.data()) return info;
  if (pid <= 0) return info;
  info.running = true;
  info.pid = pid;
  auto elapsed = platform::RunCommandWithOutput("ps", {"-p", first_line, "-o", "etime="});
  if (elapsed.ok()) info.uptime = parseElapsedTime(elapsed.result.stdout_text);
  return info;
}

}  // namespace tovik::service
