#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "base/time.h"

namespace tovik::sshkey {

inline constexpr Duration kDefaultPeerCheckTimeout = std::chrono::seconds(5);

// Succeeds only when `peer_ip` is a device of the same Tailscale user as this
// machine: `tailscale whois --json <peer_ip>` must name a user whose ID equals
// `Self.UserID` of `tailscale status --json`. Tagged devices have no human
// owner and are refused. A failed command or an unreadable answer is an error,
// so a refusal is the outcome whenever the check cannot be made.
Result<void> checkSameTailscaleUser(const std::string& peer_ip, std::stop_token stop,
                                    Duration timeout = kDefaultPeerCheckTimeout);

}  // namespace tovik::sshkey
