#include "service/manager.h"

#include <climits>
#include <string_view>

#include "platform/exec.h"
#include "service/cron.h"
#include "service/launchd.h"
#include "service/systemd.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <stdlib.h>
#else
#include <unistd.h>
#endif

namespace tovik::service {

std::unique_ptr<Manager> NewManagerFor(const platform::Info& info, const std::string& binary_path) {
  // WSL gets cron even when it has systemd: its user manager is often absent.
  if (info.platform == platform::kWSL) return NewCronManager(binary_path);
  if (info.platform == platform::kLinux) {
    if (platform::CommandExists("systemctl")) return NewSystemdManager(binary_path);
    return NewCronManager(binary_path);
  }
  if (info.platform == platform::kDarwin) return NewLaunchdManager(binary_path);
  return nullptr;
}

std::unique_ptr<Manager> NewManager(const std::string& binary_path) {
  return NewManagerFor(platform::Detect(), binary_path);
}

Result<std::string> ExecutablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return Error("获取可执行文件路径失败");
  char resolved[PATH_MAX];
  if (::realpath(raw.c_str(), resolved) == nullptr) return Error::FromErrno(errno, "获取可执行文件路径失败");
  return std::string(resolved);
#else
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n < 0) return Error::FromErrno(errno, "获取可执行文件路径失败");
  std::string path(buffer, static_cast<size_t>(n));
  // After an update renamed the file away, the kernel marks the old inode;
  // the path itself now holds the new executable.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
#endif
}

}  // namespace tovik::service
