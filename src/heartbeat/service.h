#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/context.h"
#include "base/error.h"
#include "config/config.h"
#include "heartbeat/collector.h"
#include "heartbeat/reporter.h"

namespace tovik::heartbeat {

inline constexpr const char* kUnknownDevice = "unknown-device";

// The loop's time source and wait; tests run the loop on a fake clock.
struct LoopClock {
  using TimePoint = std::chrono::steady_clock::time_point;
  std::function<TimePoint()> now;
  // Waits until `until` or the end of the context; false when the context ended.
  std::function<bool(const api::Context&, TimePoint until)> wait_until;

  static LoopClock Real();
};

// The periodic heartbeat: a beat at once, then one per interval at fixed
// multiples of it; a tick missed during a long beat gives one beat at once,
// never a burst. Logs address and session changes after successful reports.
class Service {
 public:
  // `config` is shared and not owned; it must outlive the service.
  Service(const config::Config* config, std::shared_ptr<api::Client> client);

  void SetInterval(Duration interval) { interval_ = interval; }
  Duration interval() const { return interval_; }
  const std::string& deviceID() const { return reporter_->deviceID(); }
  void SetLoopClockForTesting(LoopClock clock) { clock_ = std::move(clock); }

  // Runs the loop on the calling thread until the context ends, then returns
  // the context's error ("context canceled").
  Result<void> Start(const api::Context& ctx);

 private:
  Result<void> doHeartbeat(const api::Context& ctx);
  Result<void> executeHeartbeat(const api::Context& ctx);
  bool checkTailscaleIPChanged(const std::string& ip) const;
  bool checkTmuxSessionsChanged(const std::vector<std::string>& sessions) const;
  void updateLastData(const std::string& ip, const std::vector<std::string>& sessions);

  Duration interval_ = std::chrono::minutes(5);
  Collector collector_;
  std::unique_ptr<Reporter> reporter_;
  LoopClock clock_ = LoopClock::Real();

  mutable std::shared_mutex last_data_mu_;
  std::string last_tailscale_ip_;
  std::vector<std::string> last_tmux_sessions_;
};

// A service whose device ID is the account's user ID, else the stored host
// name, else "unknown-device".
std::unique_ptr<Service> NewService(const config::Config* config, std::shared_ptr<api::Client> client);

}  // namespace tovik::heartbeat
