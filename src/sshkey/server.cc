#include "sshkey/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "base/log.h"
#include "sshkey/manager.h"

namespace tovik::sshkey {

class KeyServerState {
 public:
  KeyServerState(Manager manager, ServerOptions options) : manager(std::move(manager)), options(std::move(options)) {}

  Manager manager;
  ServerOptions options;
  httplib::Server server;
  std::stop_source stop;  // ends peer checks still running at shutdown

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  bool bound = false;
  bool finished = false;
  std::thread thread;
};

namespace {

constexpr const char* kPath = "/ssh-key";
constexpr const char* kTextType = "text/plain; charset=utf-8";

// A JSON answer: compact, one line feed. The server writes it after the
// handler returns, so a client that went away cannot be seen from here.
void answerJson(httplib::Response& res, int status, const OrderedJson& body) {
  res.status = status;
  res.set_content(DumpCompact(body) + "\n", kTextType);
}

void answerError(httplib::Response& res, int status, const std::string& message) {
  OrderedJson body;
  body["error"] = message;
  body["success"] = false;
  answerJson(res, status, body);
}

// The public_key text of the body's first JSON value; an error when that
// value does not fit {"public_key": "<text>"}.
Result<std::string> decodeRequest(const std::string& body) {
  std::istringstream in(body);
  Json value;
  try {
    in >> value;  // reads one value; what follows it is ignored
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  if (value.is_null()) return std::string();
  if (!value.is_object()) return Error("not an object");
  auto key = value.find("public_key");
  if (key == value.end() || key->is_null()) return std::string();
  if (!key->is_string()) return Error("public_key is not a string");
  return key->get<std::string>();
}

void handleAddKey(KeyServerState& state, const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& read_body) {
  // The endpoint names no sender: only devices of this machine's own Tailscale user may add keys.
  if (auto allowed = state.options.peer_check(req.remote_addr, state.stop.get_token()); !allowed) {
    TOVIK_LOG("[daemon] 拒绝来自 {} 的 SSH 公钥请求: {}", req.remote_addr, allowed.error().message());
    answerError(res, 403, "forbidden: requests are accepted only from devices of this machine's Tailscale user");
    return;
  }
  const size_t limit = state.options.max_body_bytes;
  if (req.has_header("Content-Length") && req.get_header_value<uint64_t>("Content-Length") > limit) {
    answerError(res, 413, "request body too large");
    return;
  }
  std::string body;
  bool too_large = false;
  const bool complete = read_body([&](const char* data, size_t length) {
    if (body.size() + length > limit) {
      too_large = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  if (too_large) {
    answerError(res, 413, "request body too large");
    return;
  }
  auto key = complete ? decodeRequest(body) : Result<std::string>(Error("body not read"));
  if (!key) {
    answerError(res, 400, "Invalid request format");
    return;
  }
  if (auto added = state.manager.AddPublicKey(*key); !added) {
    answerError(res, 400, added.error().message());
    return;
  }
  OrderedJson ok;
  ok["message"] = "公钥已添加";
  ok["success"] = true;
  answerJson(res, 200, ok);
  TOVIK_LOG("[daemon] SSH 公钥已添加");
}

void configure(KeyServerState& state) {
  httplib::Server& server = state.server;
  const auto& o = state.options;
  server.set_read_timeout(o.read_timeout);
  server.set_write_timeout(o.write_timeout);
  server.set_payload_max_length(o.max_body_bytes);
  // One request per connection, and an idle connection is dropped after the
  // read limit, so shutdown never waits on a client that stays silent.
  server.set_keep_alive_max_count(1);
  server.set_keep_alive_timeout(std::max<time_t>(
      1, static_cast<time_t>(std::chrono::ceil<std::chrono::seconds>(o.read_timeout).count())));
  // SO_REUSEPORT (the library's default) would let a second server share the
  // port silently; a taken port must show as an error.
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path != kPath || req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
    res.status = 405;
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content("Method not allowed\n", kTextType);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Post(kPath, [&state](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& read_body) { handleAddKey(state, req, res, read_body); });
}

void serve(const std::shared_ptr<KeyServerState>& state, const std::string& address, int port) {
  const std::string where = fmt::format("{}:{}", address, port);
  auto finish = [&] {
    std::lock_guard lock(state->mu);
    state->bound = false;
    state->finished = true;
    state->cv.notify_all();
  };
  bool stopping = false;
  {
    std::lock_guard lock(state->mu);
    stopping = state->stopping;
  }
  if (stopping) return finish();
  errno = 0;
  if (!state->server.bind_to_port(address, port)) {
    const int err = errno;
    TOVIK_LOG("[daemon] SSH 公钥服务错误: listen tcp {}: bind: {}", where,
              err != 0 ? Error::FromErrno(err).message() : "failed");
    return finish();
  }
  {
    std::lock_guard lock(state->mu);
    state->bound = true;
  }
  if (!state->server.listen_after_bind()) {
    {
      std::lock_guard lock(state->mu);
      stopping = state->stopping;
    }
    if (!stopping) TOVIK_LOG("[daemon] SSH 公钥服务错误: accept on {} failed", where);
  }
  finish();
}

}  // namespace

KeyServer::KeyServer(std::shared_ptr<KeyServerState> state) : state_(std::move(state)) {}

KeyServer::~KeyServer() { (void)Shutdown(); }

bool KeyServer::Listening() const {
  std::lock_guard lock(state_->mu);
  return state_->bound;
}

Result<void> KeyServer::Shutdown() {
  KeyServerState& s = *state_;
  std::unique_lock lock(s.mu);
  if (!s.thread.joinable()) return Ok();
  s.stopping = true;
  s.stop.request_stop();
  const auto deadline = std::chrono::steady_clock::now() + s.options.shutdown_grace;
  bool stop_sent = false;
  // stop() takes effect only once the serving loop runs, so it is retried
  // until the loop has seen it or the thread has ended.
  while (!s.finished && std::chrono::steady_clock::now() < deadline) {
    if (!stop_sent && s.server.is_running()) {
      s.server.stop();
      stop_sent = true;
    }
    s.cv.wait_for(lock, std::chrono::milliseconds(5));
  }
  const bool finished = s.finished;
  lock.unlock();
  if (finished) {
    s.thread.join();
    return Ok();
  }
  // The thread keeps the state alive and ends once the stuck requests give up.
  s.thread.detach();
  return Errorf("requests still running after {}", FormatDuration(s.options.shutdown_grace));
}

Result<std::unique_ptr<KeyServer>> startSSHKeyServer(const std::string& address, int port, ServerOptions options) {
  auto manager = NewManager();
  if (!manager) return Wrap(manager.error(), "创建 SSH 公钥管理器失败");
  if (!options.peer_check) {
    options.peer_check = [](const std::string& peer, std::stop_token stop) {
      return checkSameTailscaleUser(peer, std::move(stop));
    };
  }
  auto state = std::make_shared<KeyServerState>(std::move(*manager), std::move(options));
  configure(*state);
  // Logged here so that it precedes anything the serving thread logs.
  TOVIK_LOG("[daemon] SSH 公钥服务已启动: http://{}:{}", address, port);
  state->thread = std::thread([state, address, port] { serve(state, address, port); });
  return std::make_unique<KeyServer>(state);
}

}  // namespace tovik::sshkey
