#pragma once

#include <memory>
#include <string>

#include "api/client.h"
#include "api/context.h"
#include "base/error.h"
#include "config/config.h"
#include "heartbeat/collector.h"

namespace tovik::heartbeat {

// Sends one snapshot to the cloud as this device's record.
class Reporter {
 public:
  // `config` is shared and not owned (it must outlive the reporter); null
  // means the file is loaded at each report.
  Reporter(std::shared_ptr<api::Client> client, std::string device_id, const config::Config* config);

  // PUT /api/user/device with the snapshot's IPv4 address and the stored
  // machine facts, through the shared client and its current token. Errors
  // are those of the device endpoint (no response, or status >= 400).
  Result<void> Report(const api::Context& ctx, const PCInfo& info) const;

  const std::string& deviceID() const { return device_id_; }

 private:
  std::shared_ptr<api::Client> api_client_;
  std::string device_id_;
  const config::Config* config_;
};

std::unique_ptr<Reporter> NewReporter(std::shared_ptr<api::Client> client, std::string device_id,
                                      const config::Config* config);

}  // namespace tovik::heartbeat
