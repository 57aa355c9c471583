/*
 * Checks whether a connecting address belongs to the same Tailscale user as this machine by
 * running the tailscale command line twice and comparing user IDs. checkSameTailscaleUser first
 * requires a literal IPv4 or IPv6 address. It then runs whois, refuses tagged devices and reads
 * UserProfile.ID, then runs status and reads Self.UserID. runTailscaleJson turns each run into
 * parsed JSON or into an error that carries stderr, and userID turns each ID into text. Any
 * failure returns an error, which callers treat as a refusal.
 */
#include "sshkey/peer.h"

#include <arpa/inet.h>

#include "base/json.h"
#include "platform/exec.h"

namespace tovik::sshkey {
namespace {

// Runs tailscale under the caller's stop token and time limit, and names errors after the first
// argument, as in "tailscale whois: ...". args must not be empty, since front() is read.
Result<Json> runTailscaleJson(const std::vector<std::string>& args, std::stop_token stop, Duration timeout) {
  platform::CommandSpec run_spec{.name = "tailscale", .args = args, .timeout = timeout, .stop = std::move(stop)};
  const platform::CommandOutcome outcome = platform::Run(run_spec);
  const std::string what = "tailscale " + args.front();
  if (!outcome.ok()) {
    std::string text = outcome.error->message();
    // What tailscale printed on stderr follows the run error's message, so the returned error
    // shows the command's own reason.
    if (!outcome.result.stderr_text.empty()) text += ": " + outcome.result.stderr_text;
    return Error::Wrapping(what + ": " + text, *outcome.error);
  }
  auto json = ParseJson(outcome.result.stdout_text);
  if (!json) return Wrap(json.error(), what + ": unreadable answer");
  return *json;
}

// A user ID as text: tailscale writes numbers, but a string form is accepted
// too. Absent, zero or empty IDs are errors, so they never compare equal.
Result<std::string> userID(const Json& root, std::string_view object, std::string_view key) {
  if (!root.is_object()) return Errorf("answer is not an object");
  auto holder = root.find(object);
  if (holder == root.end() || !holder->is_object()) return Errorf("answer has no {}", object);
  auto id = holder->find(key);
  if (id == holder->end()) return Errorf("answer has no {}.{}", object, key);
  std::string text;
  if (id->is_number_integer()) {
    // dump() of an integer gives its decimal text, so the number 123 and the string "123" yield
    // the same ID and compare equal.
    text = id->dump();
  } else if (id->is_string()) {
    text = id->get<std::string>();
  } else {
    return Errorf("{}.{} is not a user ID", object, key);
  }
  if (text.empty() || text == "0") return Errorf("{}.{} is empty", object, key);
  return text;
}

bool isTagged(const Json& whois) {
  auto node = whois.find("Node");
  if (node == whois.end() || !node->is_object()) return false;
  auto tags = node->find("Tags");
  // An empty Tags array counts as untagged, so such a device goes on to the user comparison.
  return tags != node->end() && tags->is_array() && !tags->empty();
}

}  // namespace

Result<void> checkSameTailscaleUser(const std::string& peer_ip, std::stop_token stop, Duration timeout) {
  unsigned char buf[16];
  // Only text that parses as an address reaches the command line; buf has 16 bytes, which is
  // enough for either family.
  if (inet_pton(AF_INET, peer_ip.c_str(), buf) != 1 && inet_pton(AF_INET6, peer_ip.c_str(), buf) != 1) {
    return Errorf("peer address \"{}\" is not an IP address", peer_ip);
  }
  auto whois = runTailscaleJson({"whois", "--json", peer_ip}, stop, timeout);
  if (!whois) return whois.error();
  if (isTagged(*whois)) return Error("peer is a tagged device without a user");
  auto peer_user = userID(*whois, "UserProfile", "ID");
  if (!peer_user) return Wrap(peer_user.error(), "tailscale whois");
  auto status = runTailscaleJson({"status", "--json"}, stop, timeout);
  if (!status) return status.error();
  auto self_user = userID(*status, "Self", "UserID");
  if (!self_user) return Wrap(self_user.error(), "tailscale status");
  if (*peer_user != *self_user) return Errorf("peer belongs to Tailscale user {}, not {}", *peer_user, *self_user);
  return Ok();
}

}  // namespace tovik::sshkey
