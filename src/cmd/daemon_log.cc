/*
 * Sends the process log to a file. initFileLogger makes the directory, rotates an oversized log,
 * opens the file and installs it as log output under log_file_mu; closeFileLogger restores
 * standard error and closes it. log_file_fd holds the open descriptor, or -1 when none is open.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/fs.h"
#include "base/log.h"
#include "cmd/daemon.h"
#include "config/loader.h"

namespace tovik::cmd {
namespace {

std::mutex log_file_mu;
int log_file_fd = -1;

std::string Dir(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Runs from the highest number down so each target has already been moved on: with 3 backups,
// path.2 becomes path.3, path.1 becomes path.2, then path becomes path.1. An existing top file is
// replaced by the rename.
Result<void> rotateLogFiles(const std::string& path, int64_t backups) {
  for (int64_t n = backups; n >= 1; --n) {
    const std::string source = n == 1 ? path : fmt::format("{}.{}", path, n - 1);
    const std::string target = fmt::format("{}.{}", path, n);
    if (!PathExists(source)) continue;
    if (std::rename(source.c_str(), target.c_str()) != 0) {
      return Error::FromErrno(errno, fmt::format("rename {} {}", source, target));
    }
  }
  return Ok();
}

Result<void> initFileLogger(const config::LogsConfig& logs) {
  const std::string path = logs.path.empty() ? config::GetDefaultLogPath() : logs.path;
  if (auto made = MakeDirs(Dir(path), 0755); !made) return Wrap(made.error(), "创建日志目录失败");
  struct stat st {};
  // The limit is max_size_mb MiB: 10 gives 10485760 bytes. A failed rotation is only logged; the
  // file is still opened.
  if (::stat(path.c_str(), &st) == 0 && st.st_size >= logs.max_size_mb * kLogRotationUnit) {
    // Still the previous output (standard error): the file is not open yet.
    if (auto rotated = rotateLogFiles(path, logs.max_backups); !rotated) {
      TOVIK_LOG("[daemon] 日志轮换失败: {}", rotated.error().message());
    }
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Wrap(Error::FromErrno(errno, "open " + path), "打开日志文件失败");
  std::lock_guard lock(log_file_mu);
  const int previous = log_file_fd;
  log_file_fd = fd;
  log::SetOutput(fd, log::Format::kFile);
  // The old descriptor is closed only after the log has been pointed at the new one.
  if (previous >= 0) ::close(previous);
  return Ok();
}

void closeFileLogger() {
  std::lock_guard lock(log_file_mu);
  if (log_file_fd < 0) return;
  log::ResetOutput();
  ::close(log_file_fd);
  log_file_fd = -1;
}

}  // namespace tovik::cmd
