#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "base/error.h"
#include "base/time.h"

namespace tovik::selfupdate {

// Time limits of the transfers.
struct TransferLimits {
  Duration download = std::chrono::seconds(300);
  Duration checksum = std::chrono::seconds(10);
};

// Streams `url` into `path` (created or truncated, 0666 before the umask).
// Fails with the transport or file error, or "下载失败: HTTP <status line>".
Result<void> downloadFile(const std::string& url, const std::string& path, const TransferLimits& limits = {});

// Checks the SHA-256 of `path` against the entry for `asset` ("tovik-linux-amd64")
// in the checksum file at `checksum_url`: the first line whose second field
// contains `asset` or is exactly "tovik". The comparison is exact text, so an
// upper-case digest does not match.
Result<void> verifyChecksum(const std::string& path, const std::string& checksum_url, const std::string& asset,
                            const TransferLimits& limits = {});

// Moves `current` to `backup` and `new_path` to `current`. When the second
// rename fails the backup is moved back (a failed restore is reported on
// `out`) and the error is "替换新版本失败: ...".
Result<void> replaceBinary(const std::string& current, const std::string& new_path, const std::string& backup,
                           std::ostream& out);

}  // namespace tovik::selfupdate
