/*
 * Supplies the configuration defaults. DefaultConfig builds a full record for a first run, and
 * MergeWithDefaults fills zero or empty fields of a loaded one. Both read the account name and the
 * log path when called, not from constants.
 */
#include "config/defaults.h"

#include "config/loader.h"
#include "platform/platform.h"

namespace tovik::config {

// Each call returns a new vector, so callers may change it without affecting later calls.
std::vector<std::string> GetDefaultNotifyTools() { return {"claude", "codex", "gemini"}; }
std::vector<std::string> GetDefaultAlerts() { return {"idle_prompt"}; }

Config DefaultConfig() {
  Config c;
  c.version = kConfigVersion;
  c.auth.token_type = "Bearer";
  c.pc_info.username = platform::GetAccountName();
  c.pc_info.ssh_port = kDefaultSSHPort;
  c.heartbeat.enabled = true;
  c.heartbeat.interval = kDefaultHeartbeatInterval;
  c.notify.enabled = true;
  c.notify.cloud_push = true;
  c.notify.local_notification = true;
  c.notify.tools = GetDefaultNotifyTools();
  c.notify.alerts = GetDefaultAlerts();
  c.notify.sound_enabled = true;
  c.services.service_name = kDefaultServiceName;
  c.logs.enabled = true;
  c.logs.path = GetDefaultLogPath();
  c.logs.max_size_mb = kDefaultLogMaxSizeMB;
  c.logs.max_backups = kDefaultLogMaxBackups;
  return c;
}

void EnsureVersion(Config& config) {
  if (config.version.empty()) config.version = kConfigVersion;
}

// Zero or empty counts as unset here, so an explicit interval of 0 or an empty tool list in the
// file is replaced as well. Booleans cannot be told apart from false and are left as read.
void MergeWithDefaults(Config& c) {
  EnsureVersion(c);
  if (c.pc_info.ssh_port == 0) c.pc_info.ssh_port = kDefaultSSHPort;
  if (c.pc_info.username.empty()) c.pc_info.username = platform::GetAccountName();
  if (c.heartbeat.interval == 0) c.heartbeat.interval = kDefaultHeartbeatInterval;
  if (c.notify.tools.empty()) c.notify.tools = GetDefaultNotifyTools();
  if (c.notify.alerts.empty()) c.notify.alerts = GetDefaultAlerts();
  if (c.services.service_name.empty()) c.services.service_name = kDefaultServiceName;
  if (c.logs.max_size_mb == 0) c.logs.max_size_mb = kDefaultLogMaxSizeMB;
  if (c.logs.max_backups == 0) c.logs.max_backups = kDefaultLogMaxBackups;
  if (c.logs.path.empty()) c.logs.path = GetDefaultLogPath();
}

}  // namespace tovik::config
