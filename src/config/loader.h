#pragma once

#include <string>

#include "config/config.h"

namespace tovik::config {

// Paths under the home directory (HOME, read at each call).
std::string GetConfigDir();        // ~/.marlu
std::string GetConfigPath();       // ~/.marlu/config.json
std::string GetDefaultLogPath();   // ~/.marlu/logs/tovik.log

// Reads the file, or returns the defaults when there is none. A wrong mode
// is repaired (a failed repair only warns on standard error).
Result<Config> Load();
// Writes the record through a temporary file and a rename, mode 0600.
Result<void> Save(const Config& config);
// True when the file's status can be read.
bool Exists();
// Creates ~/.marlu (0700) when missing; fails when it is not a directory.
Result<void> EnsureConfigDir();
// Fails when the file's permission bits are not exactly 0600.
Result<void> CheckPermission();
// Sets the file's mode to 0600 (nothing when there is no file).
Result<void> FixPermission();
// Removes ~/.marlu and everything in it.
Result<void> DeleteConfigDir();

}  // namespace tovik::config
