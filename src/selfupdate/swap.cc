/*
 * Installs a downloaded binary in three steps meant to run in order: downloadFile streams the
 * release to a path, verifyChecksum compares its SHA-256 with the matching line of a checksum
 * file, and replaceBinary swaps it in. replaceBinary keeps the old binary under a backup name and
 * moves it back if the swap fails. fields splits checksum lines, and renamePath and fileDigest
 * turn errno failures into wrapped errors.
 */
#include "selfupdate/swap.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ostream.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "base/sha256.h"
#include "base/strings.h"

namespace tovik::selfupdate {
namespace {

// Splits on runs of whitespace and drops empty fields, e.g. "abc  tovik-linux-amd64\n" gives
// ["abc", "tovik-linux-amd64"].
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

Result<void> renamePath(const std::string& from, const std::string& to) {
  // On POSIX, rename replaces an existing `to`, so an old backup is overwritten.
  if (std::rename(from.c_str(), to.c_str()) != 0) return Error::FromErrno(errno, fmt::format("rename {} {}", from, to));
  return Ok();
}

Result<std::string> fileDigest(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Wrap(Error::FromErrno(errno, "open " + path), "打开文件失败");
  // The descriptor is closed whether or not hashing succeeds.
  auto digest = Sha256HexOfFd(fd);
  ::close(fd);
  if (!digest) return Wrap(digest.error(), "计算哈希失败");
  return digest;
}

}  // namespace

Result<void> downloadFile(const std::string& url, const std::string& path, const TransferLimits& limits) {
  api::HttpOptions options;
  options.timeout = limits.download;
  auto response = api::DownloadToFile(url, path, options);
  if (!response) return response.error();
  // Only 200 counts as success, and the message carries the status text.
  if (response->status != 200) return Errorf("下载失败: HTTP {}", response->status_text);
  return Ok();
}

Result<void> verifyChecksum(const std::string& path, const std::string& checksum_url, const std::string& asset,
                            const TransferLimits& limits) {
  auto actual = fileDigest(path);
  if (!actual) return actual.error();

  api::HttpOptions options;
  options.timeout = limits.checksum;
  auto response = api::HttpGet(checksum_url, options);
  if (!response) return Wrap(response.error(), "请求校验文件失败");
  if (response->status != 200) return Errorf("下载校验文件失败: HTTP {}", response->status);

  for (std::string_view line : Split(response->body, '\n')) {
    std::vector<std::string_view> parts = fields(line);
    if (parts.size() < 2) continue;
    // The asset test is a substring match, so a line for "tovik-linux-amd64.tar.gz" also matches
    // asset "tovik-linux-amd64". The first matching line decides, even if a later line would match
    // the digest.
    if (!Contains(parts[1], asset) && parts[1] != "tovik") continue;
    if (parts[0] != *actual) return Errorf("哈希不匹配: 期望 {}, 实际 {}", parts[0], *actual);
    return Ok();
  }
  return Error("校验文件中未找到对应的哈希值");
}

Result<void> replaceBinary(const std::string& current, const std::string& new_path, const std::string& backup,
                           std::ostream& out) {
  // The current binary is moved aside first, and if that fails nothing has moved yet.
  if (auto r = renamePath(current, backup); !r) return Wrap(r.error(), "备份旧版本失败");
  auto swapped = renamePath(new_path, current);
  if (swapped) return Ok();
  // A failed restore is only printed, and the caller still gets the swap error.
  if (auto restored = renamePath(backup, current); !restored) {
    fmt::print(out, "警告: 恢复旧版本失败: {}\n", restored.error().message());
  }
  return Wrap(swapped.error(), "替换新版本失败");
}

}  // namespace tovik::selfupdate
