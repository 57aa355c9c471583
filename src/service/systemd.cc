/*
 * Runs the daemon as a systemd user unit driven through `systemctl --user`. Install renders the
 * unit text with systemdUnitText and writes it atomically, then reloads systemd's configuration,
 * enables the unit and starts it, in that order. Uninstall stops and disables the unit, removes
 * the file and reloads again. unitValue quotes and escapes unit values so systemd reads them back
 * unchanged. Status asks is-active, is-enabled and show, and turns the unit's start timestamp into
 * an uptime with parseSystemdTimestamp, resolving the zone abbreviation against the local time
 * zone.
 */
#include "service/systemd.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <ctime>
#include <optional>

#include "base/fs.h"
#include "base/strings.h"
#include "platform/exec.h"
#include "platform/platform.h"
#include "service/files.h"

namespace tovik::service {
namespace {

constexpr std::string_view kDocumentationURL = "https://github.com/korlund/tovik";

// A value of a unit file setting. systemd splits at white space, unquotes and
// unescapes, then expands "%" specifiers, so a value that holds white space,
// quotes, backslashes or control characters is quoted and escaped.
std::string unitValue(std::string_view value) {
  // An empty value is quoted too, so it stays an empty argument instead of vanishing. For example,
  // /opt/my app/tovik becomes "/opt/my app/tovik", and 50% becomes 50%% whether quoted or not.
  bool needs_quotes = value.empty();
  for (unsigned char c : value) {
    if (std::isspace(c) || std::iscntrl(c) || c == '"' || c == '\'' || c == '\\') needs_quotes = true;
  }
  std::string out;
  if (needs_quotes) out += '"';
  for (unsigned char c : value) {
    // Percent signs are doubled even inside quotes, because specifier expansion happens after
    // unquoting.
    if (c == '%') {
      out += "%%";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (std::iscntrl(c)) {
      // Control bytes become \xNN escapes; a tab, for example, is written as \x09 inside quotes.
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  if (needs_quotes) out += '"';
  return out;
}

// systemd refuses to run an executable whose name holds quotes, backslashes
// or control characters, however the name is written.
bool isSafeExecutableName(std::string_view path) {
  // Refuses bytes below space, DEL, quotes and backslash. Spaces and non-ASCII bytes pass, since
  // unitValue can quote them.
  for (unsigned char c : path) {
    if (c < ' ' || c == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
  }
  return true;
}

Error runFailure(const platform::CommandOutcome& outcome) {
  return Error::Wrapping(fmt::format("{}: {}", outcome.error->message(), outcome.result.stdout_text), *outcome.error);
}

// The offset (seconds east of UTC) the local time zone gives `abbreviation`
// around the given instant, looking at both halves of the year so that the
// standard and the daylight-saving name are both known.
std::optional<long> localZoneOffset(std::string_view abbreviation, time_t around) {
  // Probing half a year before and after the given instant covers both halves of the year, so both
  // the standard and the daylight-saving abbreviation can be seen.
  constexpr time_t kHalfYear = 183 * 24 * 3600;
  for (time_t probe : {around, around - kHalfYear, around + kHalfYear}) {
    struct tm local {};
    // tm_zone and tm_gmtoff are BSD and glibc extensions of struct tm. A probe that yields no zone
    // name is skipped.
    if (::localtime_r(&probe, &local) == nullptr || local.tm_zone == nullptr) continue;
    // The first probe whose abbreviation matches supplies the offset.
    if (abbreviation == local.tm_zone) return local.tm_gmtoff;
  }
  return std::nullopt;
}

// Succeeds only when the whole text is an int; empty text fails.
bool readInt(std::string_view text, int& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<std::string> systemdUnitText(const std::string& binary_path, const std::string& home) {
  // Checked before rendering, because no quoting makes such names acceptable to systemd.
  if (!isSafeExecutableName(binary_path)) {
    return Errorf("可执行文件路径含有 systemd 不接受的字符（引号、反斜杠或控制字符）: {:?}", binary_path);
  }
  // HOME= is joined to the home path before escaping, so a path with a space quotes the whole
  // assignment, for example "HOME=/home/a b".
  return fmt::format(
      "[Unit]\n"
      "Description=Marlu CLI Daemon\n"
      "Documentation={}\n"
      "After=network.target\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart={} daemon\n"
      "Restart=always\n"
      "RestartSec=5\n"
      "Environment={}\n"
      "\n"
      "[Install]\n"
      "WantedBy=default.target\n",
      kDocumentationURL, unitValue(binary_path), unitValue("HOME=" + home));
}

Result<void> runSystemctl(const std::vector<std::string>& args) {
  // Every call goes to the user manager; --user comes before the caller's arguments.
  std::vector<std::string> argv{"--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto outcome = platform::Run({.name = "systemctl", .args = argv, .combine_output = true, .raw_output = true});
  if (!outcome.ok()) return runFailure(outcome);
  return Ok();
}

Result<std::string> runSystemctlOutput(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto outcome = platform::Run({.name = "systemctl", .args = argv});
  if (!outcome.ok()) return *outcome.error;
  return outcome.result.stdout_text;
}

Result<Time> parseSystemdTimestamp(std::string_view text) {
  // Expects exactly four space-separated fields: a three-letter weekday, YYYY-MM-DD, hh:mm:ss and
  // a zone abbreviation. The weekday is checked only for its length.
  const std::vector<std::string> fields = Split(TrimSpace(text), ' ');
  const auto bad = [&] { return Errorf("无法解析时间: {}", text); };
  if (fields.size() != 4 || fields[0].size() != 3) return bad();
  const std::vector<std::string> date = Split(fields[1], '-');
  const std::vector<std::string> clock = Split(fields[2], ':');
  if (date.size() != 3 || clock.size() != 3 || date[0].size() != 4 || date[1].size() != 2 || date[2].size() != 2) {
    return bad();
  }
  struct tm civil {};
  int year = 0, month = 0;
  if (!readInt(date[0], year) || !readInt(date[1], month) || !readInt(date[2], civil.tm_mday) ||
      !readInt(clock[0], civil.tm_hour) || !readInt(clock[1], civil.tm_min) || !readInt(clock[2], civil.tm_sec)) {
    return bad();
  }
  // Each field's range is checked, along with the two-digit width of every clock part.
  if (month < 1 || month > 12 || civil.tm_mday < 1 || civil.tm_mday > 31 || civil.tm_hour > 23 || civil.tm_min > 59 ||
      civil.tm_sec > 59 || clock[0].size() != 2 || clock[1].size() != 2 || clock[2].size() != 2) {
    return bad();
  }
  civil.tm_year = year - 1900;
  civil.tm_mon = month - 1;
  // timegm reads the civil fields as UTC, and the zone's offset is subtracted afterwards. For
  // example, 10:00:00 in a zone at +28800 s is 10:00 UTC minus 8 h, which is 02:00 UTC.
  const time_t as_utc = ::timegm(&civil);
  ::tzset();
  // An abbreviation the local zone never uses falls back to offset 0, which means UTC.
  const long offset = fields[3] == "UTC" ? 0 : localZoneOffset(fields[3], as_utc).value_or(0);
  return Time::FromUnix(static_cast<int64_t>(as_utc) - offset, 0, static_cast<int32_t>(offset));
}

SystemdManager::SystemdManager(std::string binary_path)
    : service_name_("tovik"),
      service_path_(JoinPath(platform::GetHomeDir(), ".config/systemd/user/tovik.service")),
      binary_path_(std::move(binary_path)),
      service_type_(kServiceTypeUser) {}

std::unique_ptr<SystemdManager> NewSystemdManager(const std::string& binary_path) {
  return std::make_unique<SystemdManager>(binary_path);
}

std::string SystemdManager::GetName() const { return service_name_; }

Result<void> SystemdManager::Install() {
  const std::string home = platform::GetHomeDir();
  const std::string dir = service_path_.substr(0, service_path_.rfind('/'));
  if (auto made = MakeDirs(dir, 0755); !made) return Wrap(made.error(), "创建服务目录失败");
  auto text = systemdUnitText(binary_path_, home);
  if (!text) return Wrap(text.error(), "写入服务文件失败");
  if (auto written = WriteFileAtomic(service_path_, *text, 0644); !written) {
    return Wrap(written.error(), "写入服务文件失败");
  }
  // daemon-reload makes systemd read the new file before enable and start refer to the unit. A
  // failing step stops the steps after it.
  if (auto r = runSystemctl({"daemon-reload"}); !r) return Wrap(r.error(), "重载 systemd 配置失败");
  if (auto r = runSystemctl({"enable", service_name_}); !r) return Wrap(r.error(), "启用服务失败");
  if (auto r = runSystemctl({"start", service_name_}); !r) return Wrap(r.error(), "启动服务失败");
  return Ok();
}

Result<void> SystemdManager::Uninstall() {
  // Stopping or disabling a unit that is gone or already stopped is fine.
  (void)runSystemctl({"stop", service_name_});
  (void)runSystemctl({"disable", service_name_});
  if (auto removed = removeIfPresent(service_path_); !removed) return Wrap(removed.error(), "删除服务文件失败");
  // Reloads so that systemd drops the removed unit.
  if (auto r = runSystemctl({"daemon-reload"}); !r) return Wrap(r.error(), "重载 systemd 配置失败");
  return Ok();
}

Result<void> SystemdManager::Start() { return runSystemctl({"start", service_name_}); }
Result<void> SystemdManager::Stop() { return runSystemctl({"stop", service_name_}); }
Result<void> SystemdManager::Restart() { return runSystemctl({"restart", service_name_}); }

bool SystemdManager::IsInstalled() const {
  // Needs both the file and a zero exit from is-enabled; systemctl is-enabled exits non-zero for a
  // disabled unit.
  if (isMissing(service_path_)) return false;
  return runSystemctlOutput({"is-enabled", service_name_}).has_value();
}

Result<ServiceStatus> SystemdManager::Status() const {
  ServiceStatus status;
  // is-active exits non-zero for every state but active, and still names it.
  auto active = platform::Run({.name = "systemctl", .args = {"--user", "is-active", service_name_}});
  // The state is taken before the exit check, so a unit that is not active still reports its word,
  // such as "inactive" or "failed".
  if (!active.result.stdout_text.empty()) status.state = active.result.stdout_text;
  // On a non-zero exit, running, enabled, pid and uptime keep their defaults.
  if (!active.ok()) return status;
  status.running = status.state == "active";

  auto enabled = runSystemctlOutput({"is-enabled", service_name_});
  // A failed run counts as not enabled.
  status.enabled = enabled && *enabled == "enabled";

  if (status.running) {
    int pid = 0;
    if (auto main_pid = runSystemctlOutput({"show", "--property=MainPID", "--value", service_name_});
        main_pid && readInt(*main_pid, pid)) {
      status.pid = pid;
    }
    auto started = runSystemctlOutput({"show", "--property=ExecMainStartTimestamp", "--value", service_name_});
    // systemctl prints n/a or nothing when the unit has no start time. A timestamp that does not
    // parse leaves uptime at 0.
    if (started && !started->empty() && *started != "n/a") {
      if (auto since = parseSystemdTimestamp(*started)) status.uptime = Now().Sub(*since);
    }
  }
  return status;
}

}  // namespace tovik::service
