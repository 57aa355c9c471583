#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "api/client.h"
#include "base/error.h"
#include "base/time.h"
#include "cmd/command.h"
#include "config/config.h"
#include "sshkey/server.h"

namespace tovik::cmd {

inline constexpr int64_t kLogRotationUnit = 1024 * 1024;

// What the daemon reaches and how often. The command uses the defaults;
// tests point `origin` at a fake cloud and shorten the periods.
struct DaemonDeps {
  std::string origin = api::DefaultBaseURL();
  Duration heartbeat_interval = std::chrono::minutes(5);
  Duration token_refresh_period = std::chrono::hours(1);
  int key_server_port = sshkey::kKeyServerPort;
  sshkey::ServerOptions key_server;
};

// `tovik daemon`: heartbeat on this thread, token refresh and the SSH key
// server beside it, until SIGINT or SIGTERM; then a clean way out and no
// error. From its start on, both signals stay blocked in every thread of the
// process and are taken by one watcher thread, so later ones are absorbed.
// Fails before serving with "加载配置失败: ...", "未登录，请先运行 'tovik setup'",
// "初始化日志失败: ...", "未检测到 Tailscale IP，请确保 Tailscale 正在运行" or
// "启动 SSH 公钥服务失败: ...".
Result<void> runDaemon(const Streams& streams, const DaemonDeps& deps = {});

// Makes the log directory (0755), rotates an oversized log once, opens the
// file for appending (created 0600) and sends the process log there in the
// file format. Errors: "创建日志目录失败: ..." or "打开日志文件失败: ...".
Result<void> initFileLogger(const config::LogsConfig& logs);
// Sends the process log back to standard error and closes the file.
void closeFileLogger();

// Shifts "<path>.<n-1>" to "<path>.<n>" from the oldest backup down, the log
// itself becoming "<path>.1"; missing files are skipped. Stops at the first
// failed rename. Nothing moves when `backups` is 0 or less.
Result<void> rotateLogFiles(const std::string& path, int64_t backups);

}  // namespace tovik::cmd
