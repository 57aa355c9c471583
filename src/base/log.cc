/*
 * Writes timestamped log lines to one shared descriptor. SetOutput changes the descriptor and
 * format under the same mutex that Write holds while it builds and writes a line, so lines from
 * different threads do not interleave.
 */
#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "base/time.h"

namespace tovik::log {
namespace {

std::mutex output_mutex;
int output_fd = STDERR_FILENO;
Format output_format = Format::kStandard;

std::string_view BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A failed or zero-length write drops the rest of the line; logging reports no errors of its
    // own.
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void SetOutput(int fd, Format format) {
  std::lock_guard lock(output_mutex);
  output_fd = fd;
  output_format = format;
}

void ResetOutput() { SetOutput(STDERR_FILENO, Format::kStandard); }

void Write(const char* file, int line, std::string_view message) {
  const CivilTime c = ToCivil(Now().Local());
  std::lock_guard lock(output_mutex);
  std::string text = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour,
                                 c.minute, c.second);
  if (output_format == Format::kFile) {
    // Microseconds come from nanos / 1000, so 123456789 ns prints as .123456.
    text += fmt::format(".{:06d} {}:{}:", c.nanos / 1000, BaseName(file), line);
  }
  text += ' ';
  text += message;
  if (text.back() != '\n') text += '\n';
  WriteAll(output_fd, text);
}

}  // namespace tovik::log
