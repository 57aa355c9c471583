#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/log.h"
#include "base/strings.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace tovik::heartbeat::testing {

// Sends the process log to a file for the life of the object.
class LogCapture {
 public:
  explicit LogCapture(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    log::SetOutput(fd_, log::Format::kStandard);
  }
  ~LogCapture() {
    log::ResetOutput();
    ::close(fd_);
  }
  // The messages, without the time stamps ("2026/12/15 05:33:02 ").
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const std::string& line : SplitLines(::tovik::testing::ReadFileOrEmpty(path_))) {
      if (line.size() > 20) out.push_back(line.substr(20));
    }
    return out;
  }

 private:
  std::string path_;
  int fd_;
};

// A client of the fake cloud that does not retry.
inline std::shared_ptr<api::Client> FakeCloudClient(const ::tovik::testing::FakeCloud& cloud) {
  auto client = api::NewClient(api::ClientSettings{.base_url = cloud.url(), .retry = {.max_retries = 0}});
  client->SetToken("tok-1");
  return client;
}

}  // namespace tovik::heartbeat::testing
