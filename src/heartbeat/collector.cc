/*
 * Takes one snapshot: the time first, then the Tailscale addresses and the tmux sessions, each
 * probed only when its program is found.
 */
#include "heartbeat/collector.h"

#include <tuple>

#include "platform/exec.h"
#include "platform/platform.h"

namespace tovik::heartbeat {

PCInfo Collector::Collect() const {
  PCInfo info;
  info.collected_at = Now();
  std::tie(info.tailscale_ip, info.tailscale_ipv6) = collectTailscaleIP();
  info.tmux_sessions = collectTmuxSessions();
  return info;
}

std::pair<std::string, std::string> Collector::collectTailscaleIP() const {
  if (!platform::CommandExists("tailscale")) return {};
  auto v4 = platform::GetTailscaleIP();
  auto v6 = platform::GetTailscaleIPv6();
  // Each address falls back to empty on its own, so an IPv6 failure still keeps a found IPv4.
  return {v4 ? *v4 : std::string(), v6 ? *v6 : std::string()};
}

std::vector<std::string> Collector::collectTmuxSessions() const {
  if (!platform::CommandExists("tmux")) return {};
  auto sessions = platform::GetTmuxSessions();
  return sessions ? *sessions : std::vector<std::string>();
}

}  // namespace tovik::heartbeat
