#pragma once

#include <string>

#include "base/error.h"

namespace tovik::cmd::notify {

// Handles a Codex notify call: the event JSON arrives as the only argument.
Result<void> runCodexEvent(const std::string& event_json);

}  // namespace tovik::cmd::notify
