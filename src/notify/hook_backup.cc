#include <sys/stat.h>

#include <cerrno>

#include "base/fs.h"
#include "notify/hook.h"

namespace tovik::notify {

Result<void> backupConfig(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return Ok();
  auto data = ReadFile(path);
  if (!data) return Wrap(data.error(), "read config for backup");
  // Never wider than the original: settings files may hold API keys.
  const mode_t mode = (st.st_mode & 07777) & 0644;
  return WriteFileAtomic(path + std::string(kBackupSuffix), *data, mode, /*keep_mode=*/false);
}

}  // namespace tovik::notify
