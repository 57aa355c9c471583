/*
 * Helpers for service definition files. The existence test treats only ENOENT as absent, and
 * removal tolerates a file that is already gone.
 */
#include "service/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tovik::service {

bool isMissing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

Result<void> removeIfPresent(const std::string& path) {
  if (isMissing(path)) return Ok();
  // ENOENT from unlink means the file vanished after the check, which still counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error::FromErrno(errno, "remove " + path);
  return Ok();
}

}  // namespace tovik::service
