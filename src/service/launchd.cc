/*
 * Runs the daemon as a per-user launchd agent. Install writes a property list into the user's
 * LaunchAgents directory and loads it with launchctl, and Uninstall, Start, Stop and Restart drive
 * that same file through launchctl load and unload. The plist text comes from launchdPlistText,
 * which checks that the executable path and home directory are valid UTF-8 and XML-escapes them
 * before they go into the template. Loaded state is found by searching `launchctl list` output for
 * the label. Status takes the PID and uptime from the shared process probe rather than from
 * launchctl.
 */
#include "service/launchd.h"

#include <fmt/format.h>

#include <cstdint>

#include "base/fs.h"
#include "base/strings.h"
#include "platform/exec.h"
#include "platform/platform.h"
#include "service/files.h"
#include "service/process.h"

namespace tovik::service {
namespace {

// The agent's label. It fills the plist's Label key, it is what IsLoaded and Status search for in
// `launchctl list`, and it matches the plist file name set in the constructor.
constexpr std::string_view kLabel = "com.marlu.tovik";

// Length of the UTF-8 sequence starting at s[i], or 0 when it is malformed.
size_t utf8Length(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t length = 0;
  uint32_t code = 0;
  // ASCII bytes stand alone. For other bytes, the lead byte's high bits give the sequence length
  // and its low bits start the code point.
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    length = 2;
    code = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3;
    code = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed.
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    // Each continuation byte must have the form 10xxxxxx and adds six bits. For example, C3 A9
    // gives (0x03 << 6) | 0x29 = 0xE9.
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Smallest code point each length may carry, indexed by length. Anything smaller is an overlong
  // form: C0 80 decodes to 0, which is below 0x80, so it is rejected. Values past U+10FFFF and
  // UTF-16 surrogates are rejected too.
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Validates and escapes in one pass. Multi-byte sequences are copied unchanged and ASCII markup
// characters become entities. The first malformed sequence or disallowed control byte fails the
// whole text.
Result<std::string> xmlEscape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const size_t length = utf8Length(text, i);
    if (length == 0) return Errorf("无法写入 plist 的文本（不是有效的 UTF-8）: {:?}", text);
    if (length == 1) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&apos;";
          break;
        // A literal carriage return would come back as a line feed.
        case '\r':
          out += "&#13;";
          break;
        default:
          // Tab and line feed are the only raw controls below 0x20 that are kept. XML 1.0 cannot
          // carry the others as text, escaped or not, so they are an error.
          if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
            return Errorf("无法写入 plist 的文本（含控制字符）: {:?}", text);
          }
          out += c;
      }
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

// Keeps the run error as the wrapped cause, so its code survives beneath the added launchctl
// output.
Error runFailure(const platform::CommandOutcome& outcome) {
  return Error::Wrapping(fmt::format("{}: {}", outcome.error->message(), outcome.result.stdout_text), *outcome.error);
}

}  // namespace

// Both values are escaped before use. If escaping fails, that error is returned and no text is
// built.
Result<std::string> launchdPlistText(const std::string& binary_path, const std::string& home) {
  auto program = xmlEscape(binary_path);
  if (!program) return program.error();
  auto home_text = xmlEscape(home);
  if (!home_text) return home_text.error();
  // Built from the escaped home. The appended suffix has no characters that need escaping, so the
  // result is the escaped form of the full log path.
  const std::string log_path = *home_text + "/.marlu/logs/tovik.log";
  // Positional arguments: {0} is the label, {1} the executable, {2} the log path used for both
  // output streams, and {3} the HOME value in the daemon's environment.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "    <key>Label</key>\n"
      "    <string>{0}</string>\n"
      "    <key>ProgramArguments</key>\n"
      "    <array>\n"
      "        <string>{1}</string>\n"
      "        <string>daemon</string>\n"
      "    </array>\n"
      "    <key>RunAtLoad</key>\n"
      "    <true/>\n"
      "    <key>KeepAlive</key>\n"
      "    <true/>\n"
      "    <key>StandardOutPath</key>\n"
      "    <string>{2}</string>\n"
      "    <key>StandardErrorPath</key>\n"
      "    <string>{2}</string>\n"
      "    <key>EnvironmentVariables</key>\n"
      "    <dict>\n"
      "        <key>HOME</key>\n"
      "        <string>{3}</string>\n"
      "    </dict>\n"
      "</dict>\n"
      "</plist>\n",
      kLabel, *program, log_path, *home_text);
}

Result<void> runLaunchctl(const std::vector<std::string>& args) {
  // Output is combined and kept raw, so a failure's error can carry launchctl's own diagnostics.
  auto outcome = platform::Run({.name = "launchctl", .args = args, .combine_output = true, .raw_output = true});
  if (!outcome.ok()) return runFailure(outcome);
  return Ok();
}

Result<std::string> runLaunchctlOutput(const std::vector<std::string>& args) {
  // On failure only the run error is returned, without launchctl's output.
  auto outcome = platform::Run({.name = "launchctl", .args = args});
  if (!outcome.ok()) return *outcome.error;
  return outcome.result.stdout_text;
}

// Sets only the PID and uptime; status.running is left to the caller.
void getProcessInfo(ServiceStatus& status) {
  const ProcessInfo process = checkProcess();
  status.pid = process.pid;
  status.uptime = process.uptime;
}

// The plist path is fixed under the home directory found at construction time.
LaunchdManager::LaunchdManager(std::string binary_path)
    : service_name_(kLabel),
      service_path_(JoinPath(platform::GetHomeDir(), "Library/LaunchAgents/com.marlu.tovik.plist")),
      binary_path_(std::move(binary_path)) {}

std::unique_ptr<LaunchdManager> NewLaunchdManager(const std::string& binary_path) {
  return std::make_unique<LaunchdManager>(binary_path);
}

std::string LaunchdManager::GetName() const { return service_name_; }

Result<void> LaunchdManager::Install() {
  const std::string home = platform::GetHomeDir();
  // The log directory is created first, so the output path written into the plist points into an
  // existing directory when launchd loads it.
  if (auto made = MakeDirs(JoinPath(home, ".marlu/logs"), 0755); !made) return Wrap(made.error(), "创建日志目录失败");
  // Parent directory of the plist path: everything before its last slash.
  const std::string dir = service_path_.substr(0, service_path_.rfind('/'));
  if (auto made = MakeDirs(dir, 0755); !made) return Wrap(made.error(), "创建 LaunchAgents 目录失败");
  auto text = launchdPlistText(binary_path_, home);
  if (!text) return Wrap(text.error(), "写入 plist 文件失败");
  if (auto written = WriteFileAtomic(service_path_, *text, 0644, false); !written) {
    return Wrap(written.error(), "写入 plist 文件失败");
  }
  // Loading registers the agent, and because RunAtLoad is set in the plist, launchd also starts
  // it.
  if (auto loaded = runLaunchctl({"load", service_path_}); !loaded) return Wrap(loaded.error(), "加载服务失败");
  return Ok();
}

Result<void> LaunchdManager::Uninstall() {
  // An unload failure whose text mentions a missing file is tolerated, so uninstalling still goes
  // on to removal when the plist is already gone.
  if (auto unloaded = runLaunchctl({"unload", service_path_});
      !unloaded && !Contains(unloaded.error().message(), "No such file or directory")) {
    return Wrap(unloaded.error(), "卸载服务失败");
  }
  if (auto removed = removeIfPresent(service_path_); !removed) return Wrap(removed.error(), "删除 plist 文件失败");
  return Ok();
}

bool LaunchdManager::IsLoaded() const {
  // Substring match over the whole listing; a failed run counts as not loaded.
  auto listed = runLaunchctlOutput({"list"});
  return listed && Contains(*listed, service_name_);
}

Result<void> LaunchdManager::Start() {
  // An agent that is already loaded is unloaded first, ignoring the result, so the load that
  // follows reads the current plist.
  if (IsLoaded()) (void)runLaunchctl({"unload", service_path_});
  return runLaunchctl({"load", service_path_});
}

Result<void> LaunchdManager::Stop() { return runLaunchctl({"unload", service_path_}); }

Result<void> LaunchdManager::Restart() {
  // Unloading an agent that is not loaded fails harmlessly.
  (void)runLaunchctl({"unload", service_path_});
  return runLaunchctl({"load", service_path_});
}

// Checks only that the plist file exists, not whether launchd has loaded it.
bool LaunchdManager::IsInstalled() const { return !isMissing(service_path_); }

Result<ServiceStatus> LaunchdManager::Status() const {
  ServiceStatus status;
  // Without a plist, launchctl is not asked at all.
  if (isMissing(service_path_)) {
    status.state = "not-installed";
    return status;
  }
  auto listed = runLaunchctlOutput({"list"});
  // Unlike in IsLoaded, a failed listing is an error here.
  if (!listed) return Wrap(listed.error(), "获取服务列表失败");
  for (const std::string& line : SplitLines(*listed)) {
    if (!Contains(line, service_name_)) continue;
    // A listed agent counts as running even between two of launchd's restarts.
    status.running = true;
    status.enabled = true;
    status.state = "running";
    // PID and uptime come from pgrep and ps, not from the listing line.
    getProcessInfo(status);
    return status;
  }
  // Installed, but absent from the listing.
  status.state = "stopped";
  return status;
}

}  // namespace tovik::service
