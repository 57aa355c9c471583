#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace tovik {

// The whole file; errors read "open <path>: <reason>" (Errc::kNotFound when missing).
Result<std::string> ReadFile(const std::string& path);

// Writes `data` to a temporary file beside `path` and renames it over `path`,
// so readers see the old or the new content, never a part. A symbolic link at
// `path` is followed: its target is replaced and the link stays. The new file
// gets `mode`, or the replaced file's mode when `keep_mode` and it exists.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, bool keep_mode = true);

// Creates the directory and its parents with `mode` (existing ones untouched).
Result<void> MakeDirs(const std::string& path, mode_t mode);

// True when the path exists (a dangling link counts as absent).
bool PathExists(const std::string& path);

// Joins two path pieces with one '/'; an empty base gives `name` alone.
std::string JoinPath(std::string_view base, std::string_view name);

}  // namespace tovik
