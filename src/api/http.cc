/*
 * Provides plain GETs outside the cloud client. HttpGet keeps the body in memory. DownloadToFile
 * sets a sink on the transfer that streams a 200 body into a file opened at its first chunk, and
 * FileGuard closes that descriptor on every early return.
 */
#include "api/http.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "api/transfer.h"

namespace tovik::api {
namespace {

internal::Transfer PlainGet(const std::string& url, const HttpOptions& options) {
  internal::Transfer transfer;
  transfer.url = url;
  transfer.timeout = options.timeout;
  transfer.user_agent = options.user_agent;
  transfer.follow_redirects = true;
  for (const auto& [name, value] : options.headers) transfer.headers.push_back(name + ": " + value);
  return transfer;
}

// Closes the descriptor on every way out.
struct FileGuard {
  int fd = -1;
  ~FileGuard() {
    if (fd >= 0) ::close(fd);
  }
};

// write may take only part of the data or be interrupted, so the loop advances past the bytes
// written and tries again after EINTR.
Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "write " + path);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

}  // namespace

Result<Response> HttpGet(const std::string& url, const HttpOptions& options) {
  return internal::Perform(PlainGet(url, options), options.context);
}

Result<Response> DownloadToFile(const std::string& url, const std::string& path, const HttpOptions& options) {
  FileGuard file;
  // Opening lazily means a non-200 answer never creates or truncates the file; later calls reuse
  // the open descriptor.
  auto open_file = [&]() -> Result<void> {
    if (file.fd >= 0) return Ok();
    file.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd < 0) return Error::FromErrno(errno, "open " + path);
    return Ok();
  };
  internal::Transfer transfer = PlainGet(url, options);
  // Only a 200 body is the file; another status's body is a short message
  // kept for the caller.
  std::string other_body;
  transfer.sink = [&](int status, std::string_view chunk) -> Result<void> {
    if (status != 200) {
      // At most 64 KiB is kept: with 65,000 bytes already held, a 4,000-byte chunk adds only 536.
      if (other_body.size() < 64 * 1024) other_body.append(chunk.substr(0, 64 * 1024 - other_body.size()));
      return Ok();
    }
    if (auto opened = open_file(); !opened) return opened.error();
    return WriteAll(file.fd, chunk, path);
  };
  auto response = internal::Perform(transfer, options.context);
  if (!response) return response.error();
  if (response->status == 200) {
    // An empty body still gives an (empty) file.
    if (auto opened = open_file(); !opened) return opened.error();
    if (::close(file.fd) != 0) {
      file.fd = -1;
      return Error::FromErrno(errno, "close " + path);
    }
    file.fd = -1;
  } else {
    response->body = std::move(other_body);
  }
  return response;
}

}  // namespace tovik::api
