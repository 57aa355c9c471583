#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "sshkey/peer.h"

namespace tovik::sshkey {

inline constexpr int kKeyServerPort = 2222;

// Decides whether a connecting address may add a key; an error refuses it.
using PeerCheck = std::function<Result<void>(const std::string& peer_ip, std::stop_token stop)>;

struct ServerOptions {
  // Per read and per write on a connection, and how long an idle connection may wait.
  std::chrono::milliseconds read_timeout{10000};
  std::chrono::milliseconds write_timeout{10000};
  // A key line is a few KiB at most.
  size_t max_body_bytes = 64 * 1024;
  // How long Shutdown waits for requests in progress.
  std::chrono::milliseconds shutdown_grace{5000};
  // Empty: checkSameTailscaleUser with its default time limit.
  PeerCheck peer_check;
};

class KeyServerState;

// A running key server (see startSSHKeyServer).
class KeyServer {
 public:
  explicit KeyServer(std::shared_ptr<KeyServerState> state);
  ~KeyServer();
  KeyServer(const KeyServer&) = delete;
  KeyServer& operator=(const KeyServer&) = delete;

  // Stops accepting connections and waits for requests in progress, at most
  // the grace period; fails when some were still running then (they are left
  // to end on their own). Safe to call more than once.
  Result<void> Shutdown();

  // True once the listening socket is bound (false again after it ended).
  bool Listening() const;

 private:
  std::shared_ptr<KeyServerState> state_;
};

// Serves POST /ssh-key on "<address>:<port>" in background threads and returns
// at once, before the socket is bound, after logging "[daemon] SSH 公钥服务已启动:
// http://<address>:<port>". A failure to listen is only logged ("[daemon] SSH
// 公钥服务错误: ..."). Fails when the key store cannot be made (no home directory).
Result<std::unique_ptr<KeyServer>> startSSHKeyServer(const std::string& address, int port,
                                                     ServerOptions options = {});

}  // namespace tovik::sshkey
