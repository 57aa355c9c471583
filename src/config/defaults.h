#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace tovik::config {

inline constexpr const char* kConfigVersion = "1.0";
inline constexpr int64_t kDefaultSSHPort = 22;
inline constexpr int64_t kDefaultHeartbeatInterval = 180;
inline constexpr const char* kDefaultServiceName = "marlu";
inline constexpr int64_t kDefaultLogMaxSizeMB = 10;
inline constexpr int64_t kDefaultLogMaxBackups = 3;

// A record with every default.
Config DefaultConfig();
// Fills what an older or partial file left empty (never booleans, tokens or times).
void MergeWithDefaults(Config& config);
// Sets version to "1.0" when empty.
void EnsureVersion(Config& config);
// New lists with the defaults: claude, codex, gemini / idle_prompt.
std::vector<std::string> GetDefaultNotifyTools();
std::vector<std::string> GetDefaultAlerts();

}  // namespace tovik::config
