/*
 * Runs the heartbeat. Start beats once, then loops on LoopClock, which waits for the next tick or
 * the context's end. Each beat collects a snapshot and compares it with the last one under
 * last_data_mu_. It then stores the snapshot and reports it through the Reporter built with the
 * chosen device ID.
 */
#include "heartbeat/service.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include "base/log.h"
#include "base/strings.h"

namespace tovik::heartbeat {
namespace {

std::string chooseDeviceID(const config::Config* config) {
  // A null config, or one with neither a user ID nor a host name, gives kUnknownDevice.
  if (config == nullptr) return kUnknownDevice;
  if (!config->user.id.empty()) return config->user.id;
  if (!config->pc_info.hostname.empty()) return config->pc_info.hostname;
  return kUnknownDevice;
}

}  // namespace

LoopClock LoopClock::Real() {
  return LoopClock{
      .now = [] { return std::chrono::steady_clock::now(); },
      .wait_until =
          [](const api::Context& ctx, TimePoint until) {
            // A context deadline earlier than the tick shortens the wait to that deadline.
            if (ctx.deadline && *ctx.deadline < until) until = *ctx.deadline;
            std::mutex mu;
            std::condition_variable_any cv;
            std::unique_lock lock(mu);
            // Only the stop token wakes this early; otherwise it runs to `until`.
            cv.wait_until(lock, ctx.stop, until, [] { return false; });
            // The result is read after waking, so a wait that ran to `until` returns true unless
            // the context ended meanwhile.
            return !ctx.Done();
          },
  };
}

Service::Service(const config::Config* config, std::shared_ptr<api::Client> client)
    : reporter_(NewReporter(std::move(client), chooseDeviceID(config), config)) {}

std::unique_ptr<Service> NewService(const config::Config* config, std::shared_ptr<api::Client> client) {
  return std::make_unique<Service>(config, std::move(client));
}

Result<void> Service::Start(const api::Context& ctx) {
  TOVIK_LOG("[心跳服务] 启动，间隔: {}", FormatDuration(interval_));
  if (auto first = doHeartbeat(ctx); !first) TOVIK_LOG("[心跳服务] 首次心跳失败: {}", first.error().message());

  // A ticker of capacity one: ticks fall at fixed multiples of the interval
  // after this moment; one that comes during a beat waits, later ones are dropped.
  auto next_tick = clock_.now() + interval_;
  bool tick_pending = false;
  while (true) {
    if (tick_pending) {
      tick_pending = false;
      if (ctx.Done()) break;
    } else {
      if (!clock_.wait_until(ctx, next_tick)) break;
      next_tick += interval_;
    }
    if (auto beat = doHeartbeat(ctx); !beat) TOVIK_LOG("[心跳服务] 心跳失败: {}", beat.error().message());
    const auto now = clock_.now();
    // With a 5-minute interval, a beat due at 5 that ends at 17 leaves next_tick at 10. One beat
    // then follows at once, and next_tick skips to 20, dropping the tick at 15.
    if (next_tick <= now) {
      tick_pending = true;
      while (next_tick <= now) next_tick += interval_;
    }
  }
  TOVIK_LOG("[心跳服务] 收到 context 取消信号");
  // Err is preferred; the fixed cancelled error covers a context that ended without one.
  if (auto err = ctx.Err()) return *err;
  return Error("context canceled", Errc::kCancelled);
}

Result<void> Service::doHeartbeat(const api::Context& ctx) { return executeHeartbeat(ctx); }

Result<void> Service::executeHeartbeat(const api::Context& ctx) {
  const PCInfo info = collector_.Collect();
  const bool ip_changed = checkTailscaleIPChanged(info.tailscale_ip);
  const bool sessions_changed = checkTmuxSessionsChanged(info.tmux_sessions);
  // Remembered whatever the report's outcome, so a change is logged at most once.
  updateLastData(info.tailscale_ip, info.tmux_sessions);
  if (auto reported = reporter_->Report(ctx, info); !reported) {
    TOVIK_LOG("[心跳服务] 上报失败: {}", reported.error().message());
    return reported.error();
  }
  // Because the snapshot is stored before reporting, a change seen in a beat whose report fails is
  // not logged by later beats either.
  if (ip_changed) TOVIK_LOG("[心跳服务] Tailscale IP 变化: {}", info.tailscale_ip);
  if (sessions_changed) TOVIK_LOG("[心跳服务] tmux 会话变化: {}", FormatList(info.tmux_sessions));
  return Ok();
}

bool Service::checkTailscaleIPChanged(const std::string& ip) const {
  std::shared_lock lock(last_data_mu_);
  // The first beat compares against an empty string, so an address found then is logged as a
  // change.
  return ip != last_tailscale_ip_;
}

bool Service::checkTmuxSessionsChanged(const std::vector<std::string>& sessions) const {
  std::shared_lock lock(last_data_mu_);
  // Order is ignored: the same size with every name known counts as unchanged, so [a,b] after
  // [b,a] is no change.
  if (sessions.size() != last_tmux_sessions_.size()) return true;
  const std::set<std::string> known(last_tmux_sessions_.begin(), last_tmux_sessions_.end());
  for (const std::string& name : sessions) {
    if (!known.contains(name)) return true;
  }
  return false;
}

void Service::updateLastData(const std::string& ip, const std::vector<std::string>& sessions) {
  std::unique_lock lock(last_data_mu_);
  last_tailscale_ip_ = ip;
  last_tmux_sessions_ = sessions;
}

}  // namespace tovik::heartbeat
