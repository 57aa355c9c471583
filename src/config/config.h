#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace tovik::config {

// The signed-in account.
struct UserInfo {
  std::string id;
  std::string email;
  std::string username;
  bool operator==(const UserInfo&) const = default;
};

// Tokens of the signed-in account.
struct AuthInfo {
  std::string token;
  std::string refresh_token;
  Time expires_at;
  Time refresh_expires_at;  // zero: no expiry known
  std::string token_type;

  // True without a token, or when now is after expires_at.
  bool IsExpired() const;
  // True without a refresh token; false when no expiry is known.
  bool IsRefreshExpired() const;
  // From 24 hours before expiry onward; false without a token.
  bool NeedsRefresh() const;
  bool operator==(const AuthInfo&) const = default;
};

// Facts about this machine as last reported to the cloud.
struct PCInfo {
  std::string tailscale_ip;
  std::string tailscale_ipv6;
  std::string hostname;
  std::string platform;
  std::string arch;
  std::string os_version;
  std::string username;
  int64_t ssh_port = 0;
  std::string ssh_username;
  std::vector<std::string> tmux_sessions;
  Time last_seen;
  bool operator==(const PCInfo&) const = default;
};

struct HeartbeatConfig {
  bool enabled = false;
  int64_t interval = 0;  // seconds
  Time last_run;
  Time next_run;
  bool operator==(const HeartbeatConfig&) const = default;
};

struct NotifyConfig {
  bool enabled = false;
  bool cloud_push = false;
  bool local_notification = false;
  std::vector<std::string> tools;
  std::vector<std::string> alerts;
  bool sound_enabled = false;
  bool operator==(const NotifyConfig&) const = default;
};

struct ServicesConfig {
  bool systemd_enabled = false;
  bool launchd_enabled = false;
  std::string service_name;
  std::string install_path;
  bool operator==(const ServicesConfig&) const = default;
};

struct LogsConfig {
  bool enabled = false;
  std::string path;
  int64_t max_size_mb = 0;
  int64_t max_backups = 0;
  bool operator==(const LogsConfig&) const = default;
};

// Everything of the program's own that outlives a process. A value
// constructed directly holds zero values; DefaultConfig() gives the defaults.
struct Config {
  std::string version;
  UserInfo user;
  AuthInfo auth;
  PCInfo pc_info;
  HeartbeatConfig heartbeat;
  NotifyConfig notify;
  ServicesConfig services;
  LogsConfig logs;
  bool operator==(const Config&) const = default;
};

// The file's JSON object, keys in file order.
OrderedJson ToJson(const Config& config);
// Decodes the file's object into a zero record; missing keys stay zero,
// a value of the wrong type is an error.
Result<Config> FromJson(const Json& json);

}  // namespace tovik::config
