#include "cmd/daemon.h"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "auth/oauth.h"
#include "auth/token.h"
#include "base/log.h"
#include "base/strings.h"
#include "cmd/commands.h"
#include "config/loader.h"
#include "heartbeat/service.h"

namespace tovik::cmd {
namespace {

// Runs an action when the scope ends; several run in reverse order of arrangement.
class Defer {
 public:
  explicit Defer(std::function<void()> action) : action_(std::move(action)) {}
  ~Defer() { action_(); }
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;

 private:
  std::function<void()> action_;
};

// Lines on standard output come from the main flow and the signal watcher.
class Printer {
 public:
  explicit Printer(std::ostream& out) : out_(out) {}
  void Print(const std::string& text) {
    std::lock_guard lock(mu_);
    out_ << text;
    out_.flush();
  }

 private:
  std::mutex mu_;
  std::ostream& out_;
};

std::string SignalName(int sig) {
  if (sig == SIGINT) return "interrupt";
  if (sig == SIGTERM) return "terminated";
  return ToLower(strsignal(sig));
}

// Takes SIGINT and SIGTERM in one thread. They are blocked first in the
// calling thread, so every thread started afterwards has them blocked too and
// no thread is ever interrupted by them. Only the first one is acted on.
class SignalWatcher {
 public:
  void Start(std::function<void(int)> on_first) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this, on_first = std::move(on_first)] {
      bool seen = false;
      while (true) {
        int sig = 0;
        if (sigwait(&set_, &sig) != 0) continue;
        if (stopping_) return;
        if (!seen) {
          seen = true;
          on_first(sig);
        }
      }
    });
  }

  // Ends the watcher; the signals stay blocked, so a late one is still absorbed.
  void Stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }

 private:
  sigset_t set_{};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace

Result<void> runDaemon(const Streams& streams, const DaemonDeps& deps) {
  auto loaded = config::Load();
  if (!loaded) return Wrap(loaded.error(), "加载配置失败");
  config::Config cfg = std::move(*loaded);
  if (cfg.auth.token.empty()) return Error("未登录，请先运行 'tovik setup'");

  std::optional<Defer> close_log;
  if (cfg.logs.enabled) {
    if (auto opened = initFileLogger(cfg.logs); !opened) return Wrap(opened.error(), "初始化日志失败");
    close_log.emplace([] { closeFileLogger(); });
    TOVIK_LOG("[daemon] 日志已启用，路径: {}", cfg.logs.path.empty() ? config::GetDefaultLogPath() : cfg.logs.path);
  } else {
    TOVIK_LOG("[daemon] 日志已禁用");
  }

  const std::string address = cfg.pc_info.tailscale_ip;
  if (address.empty()) return Error("未检测到 Tailscale IP，请确保 Tailscale 正在运行");

  // Everything the token task uses lives until the task has been joined.
  std::stop_source context;
  std::shared_ptr<api::Client> client;
  std::unique_ptr<auth::TokenManager> token_manager;
  std::thread token_task;
  Defer cancel([&] {
    context.request_stop();
    if (token_task.joinable()) token_task.join();
  });

  Printer printer(streams.out);
  SignalWatcher watcher;
  watcher.Start([&](int sig) {
    printer.Print(fmt::format("\n收到停止信号 {}，正在关闭...\n", SignalName(sig)));
    context.request_stop();
  });
  Defer stop_watcher([&] { watcher.Stop(); });

  auto server = sshkey::startSSHKeyServer(address, deps.key_server_port, deps.key_server);
  if (!server) return Wrap(server.error(), "启动 SSH 公钥服务失败");
  Defer shutdown_server([&] {
    if (auto done = (*server)->Shutdown(); !done) TOVIK_LOG("[daemon] SSH 服务器关闭失败: {}", done.error().message());
  });

  client = api::NewClient(api::ClientSettings{.base_url = deps.origin});
  client->SetToken(cfg.auth.token);

  auto refresher = auth::NewOAuthFlowRefresher(auth::NewOAuthFlow(client));
  token_manager = auth::NewTokenManager(cfg, refresher,
                                        {auth::WithOnTokenRefresh([client](const std::string& token) {
                                           client->SetToken(token);
                                           TOVIK_LOG("[daemon] token 已自动刷新");
                                         }),
                                         auth::WithRefreshPeriod(deps.token_refresh_period)});
  token_task = std::thread(
      [manager = token_manager.get(), ctx = api::Context(context.get_token())] { manager->ScheduleRefresh(ctx); });

  auto heartbeat = heartbeat::NewService(&cfg, client);
  heartbeat->SetInterval(deps.heartbeat_interval);

  printer.Print("tovik daemon 已启动\n");
  // Returns only once the context is cancelled; its error is that cancellation.
  (void)heartbeat->Start(api::Context(context.get_token()));
  printer.Print("tovik daemon 已停止\n");
  return Ok();
}

void AddDaemonCommand(CLI::App* root) {
  CLI::App* command = AddCommand(root, "daemon", "启动后台守护进程",
                                 "启动 tovik 后台守护进程。\n\n此命令由 systemd/launchd 自动调用，用户无需手动执行。\n守护进程负责：\n- 定时心跳上报（每 5 分钟）\n- IP 自动同步到云端\n- SSH 公钥接收服务\n");
  Hide(command);
  SetHandler(command, [](const std::vector<std::string>&) { return runDaemon(StandardStreams()); });
}

}  // namespace tovik::cmd
