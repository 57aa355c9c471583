/*
 * File helpers over raw POSIX calls, with each failure turned into an Error by Error::FromErrno
 * using the operation and path as context. ReadFile reads a whole file in 64 KiB chunks.
 * WriteFileAtomic writes to an mkstemp file beside the link-resolved target, syncs it and renames
 * it into place. MakeDirs creates missing parents first, by recursion. Interrupted reads and
 * writes (EINTR) are retried rather than reported.
 */
#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tovik {
namespace {

// Loops because write may accept only part of the data; each pass drops the bytes already written.
Result<void> WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno(errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// Returns the resolved path only when `path` itself is a symbolic link and realpath succeeds;
// otherwise, a dangling link included, the path comes back unchanged.
std::string ResolveLink(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(path.c_str(), resolved) != nullptr) {
    return resolved;
  }
  return path;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open " + path);
  std::string data;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it.
      const int err = errno;
      ::close(fd);
      return Error::FromErrno(err, "read " + path);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, bool keep_mode) {
  const std::string target = ResolveLink(path);
  struct stat st {};
  // Only the permission bits are kept; when the target does not exist yet, the given mode is used.
  if (keep_mode && ::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string temp = target + ".tmp-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return Error::FromErrno(errno, "open " + temp);
  auto written = WriteAll(fd, data);
  // The first failing step decides the error, since later steps run only while `written` holds a
  // value; close runs in every case so the descriptor is released.
  if (written && ::fchmod(fd, mode) != 0) written = Error::FromErrno(errno, "chmod " + temp);
  if (written && ::fsync(fd) != 0) written = Error::FromErrno(errno, "sync " + temp);
  if (::close(fd) != 0 && written) written = Error::FromErrno(errno, "close " + temp);
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) {
    written = Error::FromErrno(errno, "rename " + temp + " " + target);
  }
  if (!written) {
    ::unlink(temp.c_str());
    return written.error();
  }
  return Ok();
}

Result<void> MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return Ok();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Error::FromErrno(ENOTDIR, "mkdir " + path);
  }
  // The parent ends at the last '/' before the final non-slash character, so trailing slashes are
  // ignored: "a/b/c/" gives index 3 and parent "a/b"; "/x" gives 0, the root, which is not
  // recursed into.
  const auto slash = path.find_last_not_of('/') == std::string::npos ? std::string::npos
                                                                     : path.rfind('/', path.find_last_not_of('/'));
  if (slash != std::string::npos && slash > 0) {
    auto parent = MakeDirs(path.substr(0, slash), mode);
    if (!parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) == 0) return Ok();
  const int err = errno;
  // EEXIST from a dangling link or a file made meanwhile is no directory.
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
  return Error::FromErrno(err, "mkdir " + path);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string JoinPath(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return std::string(base) + std::string(name);
  return std::string(base) + "/" + std::string(name);
}

}  // namespace tovik
