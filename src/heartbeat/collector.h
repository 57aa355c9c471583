#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/time.h"

namespace tovik::heartbeat {

// One snapshot of what a beat collects (not the configuration's record).
struct PCInfo {
  std::string tailscale_ip;    // IPv4; empty when none was found
  std::string tailscale_ipv6;  // empty when none was found
  std::vector<std::string> tmux_sessions;  // in tmux's order; empty without tmux or server
  Time collected_at;
};

// Gathers the machine's Tailscale addresses and tmux sessions.
class Collector {
 public:
  // Never fails: a missing program or a failing probe gives empty values.
  PCInfo Collect() const;

 private:
  std::pair<std::string, std::string> collectTailscaleIP() const;
  std::vector<std::string> collectTmuxSessions() const;
};

}  // namespace tovik::heartbeat
