#pragma once

#include <string>

#include "base/error.h"

namespace tovik::service {

// True only when the existence test of `path` says it does not exist
// (ENOENT); any other outcome, an unreadable directory included, counts as
// present so that a definition we cannot see is never written over blindly.
bool isMissing(const std::string& path);

// Removes the file at `path` when there is one; "remove <path>: <reason>" otherwise.
Result<void> removeIfPresent(const std::string& path);

}  // namespace tovik::service
