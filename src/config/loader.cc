/*
 * Reads and writes the configuration file config.json in ~/.marlu and manages that directory and
 * the file's mode. Load returns defaults when the file is absent. Otherwise it parses the file,
 * repairs its mode to 0600 when needed and fills gaps with defaults. Save writes a temporary file
 * beside the target and renames it over the target, so a reader sees the old or the new file
 * whole, then sets the mode. DeleteConfigDir removes the whole directory tree.
 */
#include "config/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/fs.h"
#include "config/defaults.h"
#include "platform/platform.h"

namespace tovik::config {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0700;

// The 0600 mode applies only when the file is created, since an existing file is truncated and
// keeps its mode. The loop is needed because write may take only part of the data or be
// interrupted.
Result<void> WriteNew(const std::string& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return Error::FromErrno(errno, "open " + path);
  std::string_view rest(data);
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    // After an interruption the same remaining bytes are written again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Error::FromErrno(err, "write " + path);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return Error::FromErrno(errno, "close " + path);
  return Ok();
}

}  // namespace

std::string GetConfigDir() { return JoinPath(platform::GetHomeDir(), ".marlu"); }
std::string GetConfigPath() { return JoinPath(GetConfigDir(), "config.json"); }
std::string GetDefaultLogPath() { return JoinPath(JoinPath(GetConfigDir(), "logs"), "tovik.log"); }

bool Exists() {
  struct stat st {};
  return ::stat(GetConfigPath().c_str(), &st) == 0;
}

Result<Config> Load() {
  const std::string path = GetConfigPath();
  struct stat st {};
  // Only a missing file gives defaults. Any other stat error falls through, and the read reports
  // its own error.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return DefaultConfig();

  auto data = ReadFile(path);
  if (!data) return Wrap(data.error(), "读取配置文件失败");
  auto json = ParseJson(*data);
  if (!json) return Wrap(json.error(), "解析配置文件失败");
  auto config = FromJson(*json);
  if (!config) return Wrap(config.error(), "解析配置文件失败");

  // The mode is checked only after parsing succeeds. A failed repair prints a warning to stderr,
  // and loading still succeeds.
  if (auto check = CheckPermission(); !check) {
    if (auto fix = FixPermission(); !fix) {
      fmt::print(stderr, "警告: {}，自动修复失败: {}\n", check.error().message(), fix.error().message());
    }
  }
  EnsureVersion(*config);
  MergeWithDefaults(*config);
  return config;
}

Result<void> Save(const Config& config) {
  if (auto dir = EnsureConfigDir(); !dir) return dir;
  std::string data;
  try {
    // Serialization exceptions become an error result instead of leaving Save.
    data = DumpIndented(ToJson(config));
  } catch (const std::exception& e) {
    return Wrap(Error(e.what()), "序列化配置失败");
  }
  const std::string path = GetConfigPath();
  const std::string temp = path + ".tmp";
  if (auto written = WriteNew(temp, data); !written) return Wrap(written.error(), "写入配置文件失败");
  // After a successful rename, FixPermission's result becomes Save's result.
  if (::rename(temp.c_str(), path.c_str()) == 0) return FixPermission();

  const Error rename_error = Error::FromErrno(errno, "rename " + temp + " " + path);
  // On a rename failure the temporary file is removed. If that removal also fails, both messages
  // are joined and the rename error is kept as the cause.
  if (::unlink(temp.c_str()) != 0) {
    const Error remove_error = Error::FromErrno(errno, "remove " + temp);
    return Error::Wrapping(
        fmt::format("保存配置文件失败: {} (清理临时文件失败: {})", rename_error.message(), remove_error.message()),
        rename_error);
  }
  return Wrap(rename_error, "保存配置文件失败");
}

Result<void> EnsureConfigDir() {
  const std::string dir = GetConfigDir();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return Wrap(Error::FromErrno(errno, "stat " + dir), "检查配置目录失败");
    // Missing parents are created as well, with mode 0700. An existing path must be a directory
    // and its mode is not checked.
    if (auto made = MakeDirs(dir, kDirMode); !made) return Wrap(made.error(), "创建配置目录失败");
    return Ok();
  }
  if (!S_ISDIR(st.st_mode)) return Errorf("配置路径 {} 不是目录", dir);
  return Ok();
}

Result<void> CheckPermission() {
  const std::string path = GetConfigPath();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return Wrap(Error::FromErrno(errno, "stat " + path), "检查配置文件失败");
  }
  // Only the permission bits are compared, so a file of mode 0644 fails with a message showing 644
  // and 600.
  const mode_t bits = st.st_mode & 0777;
  if (bits == kFileMode) return Ok();
  return Errorf("配置文件权限不正确: {:o}（应为 {:o}）", bits, kFileMode);
}

Result<void> FixPermission() {
  const std::string path = GetConfigPath();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return Wrap(Error::FromErrno(errno, "stat " + path), "检查配置文件失败");
  }
  if (::chmod(path.c_str(), kFileMode) != 0) {
    return Wrap(Error::FromErrno(errno, "chmod " + path), "修复配置文件权限失败");
  }
  return Ok();
}

Result<void> DeleteConfigDir() {
  const std::string dir = GetConfigDir();
  std::error_code ec;
  // The error_code form does not throw, and a missing directory is not an error.
  std::filesystem::remove_all(dir, ec);
  if (ec) return Error(fmt::format("unlinkat {}: {}", dir, ec.message()));
  return Ok();
}

}  // namespace tovik::config
