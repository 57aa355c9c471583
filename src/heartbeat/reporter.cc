#include "heartbeat/reporter.h"

#include "api/user.h"
#include "config/defaults.h"
#include "config/loader.h"

namespace tovik::heartbeat {

Reporter::Reporter(std::shared_ptr<api::Client> client, std::string device_id, const config::Config* config)
    : api_client_(std::move(client)), device_id_(std::move(device_id)), config_(config) {}

Result<void> Reporter::Report(const api::Context& ctx, const PCInfo& info) const {
  config::Config loaded;
  const config::Config* cfg = config_;
  if (cfg == nullptr) {
    auto from_file = config::Load();
    loaded = from_file ? std::move(*from_file) : config::DefaultConfig();
    cfg = &loaded;
  }
  // Only pc_info is read: the token task writes auth of the same record concurrently.
  const config::PCInfo& pc = cfg->pc_info;
  api::UpdateDeviceInfoRequest request{
      .device_id = device_id_,
      .tailscale_ip = info.tailscale_ip,
      .hostname = pc.hostname,
      .platform = pc.platform,
      .arch = pc.arch,
      .os_version = pc.os_version,
      .username = pc.username,
      .ssh_port = pc.ssh_port,
      // Sent as stored so that a beat never blanks what set-up reported.
      .ssh_username = pc.ssh_username,
  };
  return api::NewUserAPI(api_client_).UpdateDeviceInfo(ctx, request);
}

std::unique_ptr<Reporter> NewReporter(std::shared_ptr<api::Client> client, std::string device_id,
                                      const config::Config* config) {
  return std::make_unique<Reporter>(std::move(client), std::move(device_id), config);
}

}  // namespace tovik::heartbeat
