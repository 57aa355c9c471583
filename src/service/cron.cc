/*
 * Manages the daemon as an @reboot line in the user's crontab. Changes follow a read-edit-write
 * cycle: getCurrentCrontab runs `crontab -l`, the text is edited in memory, and installCrontab
 * writes it back through a temporary file passed to `crontab`. marker_, the quoted command,
 * identifies the line for Install's duplicate check, Uninstall's removal and hasEntry. Start, Stop
 * and Restart act on the cron service and the daemon process directly rather than through the
 * crontab.
 */
#include "service/cron.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "base/strings.h"
#include "platform/exec.h"
#include "service/process.h"

namespace tovik::service {
namespace {

// Starting the system's cron must not hold up an installation for long.
constexpr auto kCronServiceTimeout = std::chrono::seconds(30);

// cron hands the command to /bin/sh and turns an unescaped "%" into a line
// break, so the path is quoted for the shell and each "%" escaped for cron.
std::string cronCommandWord(const std::string& path) {
  // A path is plain only if it is non-empty and every byte is alphanumeric or in the safe set,
  // e.g. "/usr/bin/tovik" stays bare while "/opt/my app/tovik" gets quoted.
  bool plain = !path.empty();
  for (unsigned char c : path) {
    if (!std::isalnum(c) && std::string_view("_@%+=:,./-").find(static_cast<char>(c)) == std::string_view::npos) {
      plain = false;
    }
  }
  std::string quoted;
  if (!plain) quoted += '\'';
  for (char c : path) {
    // Inside single quotes, a quote is closed, escaped and reopened. "%" is escaped either way,
    // e.g. "/it's%" gives "'/it'\''s\%'".
    if (c == '\'' && !plain) {
      quoted += "'\\''";
    } else if (c == '%') {
      quoted += "\\%";
    } else {
      quoted += c;
    }
  }
  if (!plain) quoted += '\'';
  return quoted;
}

std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

Result<void> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    // An interrupted write is retried, and a partial write advances past the bytes already
    // written.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno(errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

void runIgnoringOutcome(const std::string& name, const std::vector<std::string>& args) {
  (void)platform::Run({.name = name, .args = args, .timeout = kCronServiceTimeout});
}

}  // namespace

// marker_ reads binary_path_, and cron_entry_ reads marker_. This relies on the fields being
// declared in that order, since members are initialized in declaration order.
CronManager::CronManager(std::string binary_path)
    : binary_path_(std::move(binary_path)),
      marker_(cronCommandWord(binary_path_) + " daemon"),
      cron_entry_("@reboot " + marker_) {}

std::unique_ptr<CronManager> NewCronManager(const std::string& binary_path) {
  return std::make_unique<CronManager>(binary_path);
}

std::string CronManager::GetName() const { return "tovik-cron"; }

Result<std::string> getCurrentCrontab() {
  auto outcome = platform::Run({.name = "crontab", .args = {"-l"}, .raw_output = true});
  if (outcome.ok()) return outcome.result.stdout_text;
  Error cause = *outcome.error;
  // "no crontab" on stderr becomes Errc::kNotFound, so Install and Uninstall can treat a user
  // without a crontab as having an empty one.
  if (Contains(outcome.result.stderr_text, "no crontab")) cause = Error(cause.message(), Errc::kNotFound);
  return Wrap(cause, "获取 crontab 失败");
}

Result<void> installCrontab(const std::string& text) {
  std::string path = tempDir() + "/crontab-XXXXXX.tmp";
  // mkstemps fills the XXXXXX in place in `path` and keeps the 4-character ".tmp" suffix.
  const int fd = ::mkstemps(path.data(), 4);
  if (fd < 0) return Wrap(Error::FromErrno(errno, "open " + path), "创建临时文件失败");
  auto written = writeAll(fd, text);
  const int closed = ::close(fd);
  // errno is saved straight after close, before later calls can change it.
  const int close_errno = errno;
  if (!written) {
    ::unlink(path.c_str());
    return Wrap(written.error(), "写入临时文件失败");
  }
  if (closed != 0) {
    ::unlink(path.c_str());
    return Wrap(Error::FromErrno(close_errno, "close " + path), "关闭临时文件失败");
  }
  auto outcome = platform::Run({.name = "crontab", .args = {path}, .combine_output = true, .raw_output = true});
  ::unlink(path.c_str());
  if (outcome.ok()) return Ok();
  // crontab explains itself on its output; when it could not even start, the
  // run error is all there is.
  const std::string& said = outcome.result.stdout_text;
  return Error::Wrapping("安装 crontab 失败: " + (said.empty() ? outcome.error->message() : said), *outcome.error);
}

Result<void> startCronService() {
  if (platform::CommandExists("service")) {
    auto status = platform::Run({.name = "service", .args = {"cron", "status"}, .timeout = kCronServiceTimeout});
    // cron is started only when its status check fails. The systemctl start below runs regardless.
    if (!status.ok()) runIgnoringOutcome("service", {"cron", "start"});
  }
  if (platform::CommandExists("systemctl")) runIgnoringOutcome("systemctl", {"start", "cron"});
  return Ok();
}

bool CronManager::hasEntry() const {
  auto crontab = getCurrentCrontab();
  // A crontab that cannot be read counts as having no entry.
  return crontab && Contains(*crontab, marker_);
}

Result<void> CronManager::Install() {
  if (!platform::CommandExists("crontab")) return Error("cron 未安装，请先安装 cron");
  // A line break would end the crontab line in the middle of the command.
  if (binary_path_.find_first_of("\r\n") != std::string::npos) {
    return Errorf("可执行文件路径包含换行符，无法写入 crontab: {:?}", binary_path_);
  }
  std::string text;
  if (auto current = getCurrentCrontab()) {
    text = std::move(*current);
  } else if (!current.error().Is(Errc::kNotFound)) {
    return Wrap(current.error(), "获取当前 crontab 失败");
  }
  // The duplicate test is a substring search for the marker, so a line with extra text around the
  // command also counts.
  if (Contains(text, marker_)) return Error("cron 任务已存在");
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += cron_entry_ + "\n";
  if (auto installed = installCrontab(text); !installed) return Wrap(installed.error(), "安装 crontab 失败");
  (void)startCronService();
  return Ok();
}

Result<void> CronManager::Uninstall() {
  auto current = getCurrentCrontab();
  if (!current) {
    // No crontab means there is nothing to remove.
    if (current.error().Is(Errc::kNotFound)) return Ok();
    return Wrap(current.error(), "获取当前 crontab 失败");
  }
  std::vector<std::string> kept;
  for (const std::string& line : SplitLines(*current)) {
    const std::string_view trimmed = TrimSpace(line);
    // Blank lines are kept as empty lines, other lines are trimmed of surrounding whitespace, and
    // lines holding the marker are dropped.
    if (trimmed.empty()) {
      kept.emplace_back();
    } else if (!Contains(line, marker_)) {
      kept.emplace_back(trimmed);
    }
  }
  std::string text = Join(kept, "\n");
  if (TrimSpace(text).empty()) {
    (void)platform::Run({.name = "crontab", .args = {"-r"}});
    return Ok();
  }
  // crontab refuses a file whose last line has no line feed.
  if (text.back() != '\n') text += '\n';
  if (auto installed = installCrontab(text); !installed) return Wrap(installed.error(), "更新 crontab 失败");
  return Ok();
}

Result<void> CronManager::Start() { return startCronService(); }

Result<void> CronManager::Stop() {
  // No matching process is not a failure.
  (void)platform::Run({.name = "pkill", .args = {"-f", std::string(kProcessPattern)}});
  return Ok();
}

Result<void> CronManager::Restart() {
  (void)Stop();
  // Stop's result is ignored, and the daemon is started detached with the "daemon" argument, with
  // no cron involvement.
  return platform::StartDetached(binary_path_, {"daemon"});
}

bool CronManager::IsInstalled() const { return hasEntry(); }

Result<ServiceStatus> CronManager::Status() const {
  ServiceStatus status;
  status.enabled = hasEntry();
  const ProcessInfo process = checkProcess();
  status.running = process.running;
  status.pid = process.pid;
  status.uptime = process.uptime;
  status.state = status.running ? "running" : "stopped";
  return status;
}

}  // namespace tovik::service
