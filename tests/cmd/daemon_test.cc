/*
 * Tests the daemon command at two levels. The file-logger tests call initFileLogger and
 * closeFileLogger directly in a temporary home, checking modes, start-up rotation of the log and
 * its numbered backups, and error messages; the start-up test drives runDaemon with in-memory
 * streams and configurations that each fail. The process tests spawn the harness executable with
 * its stdout and stderr piped to a reader thread, pointed at a FakeCloud and at fake tailscale and
 * tmux programs. They then post keys to port 2222, send signals, and inspect output, heartbeats,
 * authorized_keys and the log file.
 */
#include "cmd/daemon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/defaults.h"
#include "config/loader.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

// Needed for posix_spawn's environment argument, so the harness inherits this process's
// environment as the test fixture has set it up.
extern char** environ;

namespace tovik::cmd {
namespace {

using namespace std::chrono_literals;
using ::tovik::testing::FakeCloud;
using ::tovik::testing::FileMode;
using ::tovik::testing::JsonResponse;
using ::tovik::testing::ReadFileOrEmpty;
using ::tovik::testing::TempHomeTest;
using ::tovik::testing::WriteFile;

// The cloud endpoint that heartbeats PUT to; every process test answers it with success.
constexpr const char* kDevicePath = "/api/user/device";

// The messages of a log file in the daemon's format; a line of another form
// is kept whole so that a comparison shows it.
std::vector<std::string> FileLogMessages(const std::string& path) {
  // A file-format line: date, time with six fractional digits, a .cc file name and line number,
  // then the message captured in group 1.
  static const std::regex line(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} [A-Za-z0-9_]+\.cc:\d+: (.*)$)");
  std::vector<std::string> out;
  for (const std::string& text : SplitLines(ReadFileOrEmpty(path))) {
    // Empty entries are skipped, so a trailing newline adds no message.
    if (text.empty()) continue;
    std::smatch m;
    out.push_back(std::regex_match(text, m, line) ? m[1].str() : "unexpected line: " + text);
  }
  return out;
}

bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines) {
    // rfind starting at position 0 can only match at index 0, which makes this a prefix test.
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

class DaemonLogTest : public TempHomeTest {
 protected:
  // Closes the file logger even when an assertion ended the test early, so no later test writes
  // into this home's log.
  ~DaemonLogTest() override { closeFileLogger(); }
  std::string LogPath() { return HomePath(".marlu/logs/tovik.log"); }
  // The rotation tests rely on kLogRotationUnit bytes being exactly the default 1 MB limit.
  config::LogsConfig Logs(int64_t max_mb = 1, int64_t backups = 3) {
    return {.enabled = true, .path = LogPath(), .max_size_mb = max_mb, .max_backups = backups};
  }
};

TEST_F(DaemonLogTest, CreatesDirectoryAndFileAndWritesTheFileFormat) {
  ASSERT_TRUE(initFileLogger(Logs()));
  TOVIK_LOG("[daemon] hello {}", 1);
  closeFileLogger();
  // The directory is created with mode 0755 and a new log file with 0600.
  EXPECT_EQ(FileMode(HomePath(".marlu/logs")), 0755);
  EXPECT_EQ(FileMode(LogPath()), 0600);
  EXPECT_EQ(FileLogMessages(LogPath()), (std::vector<std::string>{"[daemon] hello 1"}));
  // The file format names the source file that logged, here this test file.
  EXPECT_NE(ReadFileOrEmpty(LogPath()).find(" daemon_test.cc:"), std::string::npos);
}

TEST_F(DaemonLogTest, RotatesOnceAtStartWhenAtLeastTheLimit) {
  const std::string big(kLogRotationUnit, 'x');
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> before;  // suffix, content
    int64_t backups;
    std::vector<std::pair<std::string, std::string>> after;  // suffix, content ("-" absent)
  };
  // In the full set, .3 is dropped and each other file moves up one. With .1 missing, .2 still
  // moves to .3 and .2 is left absent. A file below the limit, or zero allowed backups even at the
  // limit, leaves everything in place.
  const std::vector<Case> cases = {
      {"exactly the limit, full set", {{"", big}, {".1", "one"}, {".2", "two"}, {".3", "three"}}, 3,
       {{"", ""}, {".1", big}, {".2", "one"}, {".3", "two"}, {".4", "-"}}},
      {"missing intermediate backup", {{"", big}, {".2", "two"}}, 3,
       {{"", ""}, {".1", big}, {".2", "-"}, {".3", "two"}}},
      {"below the limit", {{"", "small\n"}, {".1", "one"}}, 3, {{"", "small\n"}, {".1", "one"}, {".2", "-"}}},
      {"no backups allowed", {{"", big}}, 0, {{"", big}, {".1", "-"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one home directory, so each starts with no log and no backups.
    for (const std::string suffix : {"", ".1", ".2", ".3", ".4"}) ::unlink((LogPath() + suffix).c_str());
    for (const auto& [suffix, content] : c.before) WriteFile(LogPath() + suffix, content, 0600);
    // Rotation happens inside initFileLogger; nothing is logged before the files are checked.
    ASSERT_TRUE(initFileLogger(Logs(1, c.backups)));
    closeFileLogger();
    for (const auto& [suffix, content] : c.after) {
      SCOPED_TRACE(suffix);
      // "-" marks a file that must not exist.
      if (content == "-") {
        EXPECT_FALSE(::tovik::testing::PathExists(LogPath() + suffix));
      } else {
        EXPECT_EQ(ReadFileOrEmpty(LogPath() + suffix), content);
      }
    }
  }
}

TEST_F(DaemonLogTest, RotationFailureIsLoggedAndTheOldFileAppendedTo) {
  const std::string big(kLogRotationUnit, 'x');
  // At the limit and mode 0644, so rotation is attempted and the final mode check can tell the
  // kept file from a new 0600 one.
  WriteFile(LogPath(), big, 0644);
  // A file inside .1 makes .1 a non-empty directory, so renaming the log onto it fails.
  WriteFile(LogPath() + ".1/keep", "a directory in the way");
  const std::string previous = HomePath("previous.log");
  const int fd = ::open(previous.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The rotation failure is logged before the file logger takes over, so it lands in this previous
  // output.
  log::SetOutput(fd, log::Format::kStandard);
  ASSERT_TRUE(initFileLogger(Logs(1, 1)));
  TOVIK_LOG("after");
  closeFileLogger();
  ::close(fd);
  EXPECT_NE(ReadFileOrEmpty(previous).find("[daemon] 日志轮换失败: rename " + LogPath() + " " + LogPath() + ".1: "),
            std::string::npos)
      << ReadFileOrEmpty(previous);
  const std::string text = ReadFileOrEmpty(LogPath());
  // The old contents stay at the start and the new line follows: the file was opened for append,
  // not truncated.
  EXPECT_EQ(text.substr(0, big.size()), big);
  EXPECT_NE(text.find(": after\n", big.size()), std::string::npos);
  EXPECT_EQ(FileMode(LogPath()), 0644);  // an existing file keeps its mode
}

TEST_F(DaemonLogTest, ReportsDirectoryAndFileErrors) {
  WriteFile(HomePath("blocker"), "a file");
  // A regular file in place of a parent directory makes creating the log directory fail.
  auto no_dir = initFileLogger({.enabled = true, .path = HomePath("blocker/logs/tovik.log"), .max_size_mb = 10});
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().message().rfind("创建日志目录失败: ", 0), 0u) << no_dir.error().message();

  ASSERT_EQ(::mkdir(HomePath("dir.log").c_str(), 0755), 0);
  // A directory at the log path fails on open; the message names the open call, the path and the
  // errno text.
  auto no_file = initFileLogger({.enabled = true, .path = HomePath("dir.log"), .max_size_mb = 10});
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().message(), "打开日志文件失败: open " + HomePath("dir.log") + ": is a directory");
}

// Start-up failures return before any thread or signal mask is touched.
TEST_F(DaemonLogTest, StartupFailures) {
  struct Case {
    std::string name, config_text, want_prefix;
  };
  // Each configuration fails at a different step: no file or an empty token reads as not signed
  // in, bad JSON as a load failure, then a missing Tailscale address, then a log directory under a
  // regular file. The Tailscale case disables logging, which is what writes the line checked after
  // the loop.
  const std::vector<Case> cases = {
      {"no configuration", "", "未登录，请先运行 'tovik setup'"},
      {"unreadable configuration", "{broken", "加载配置失败: "},
      {"no token", R"({"auth":{"token":""},"pc_info":{"tailscale_ip":"127.0.0.1"}})", "未登录，请先运行 'tovik setup'"},
      {"no Tailscale address", R"({"auth":{"token":"t"},"logs":{"enabled":false}})",
       "未检测到 Tailscale IP，请确保 Tailscale 正在运行"},
      {"log directory blocked", R"({"auth":{"token":"t"},"logs":{"enabled":true,"path":")" + HomePath("f/x.log") + "\"}}",
       "初始化日志失败: 创建日志目录失败: "},
  };
  // The regular file f blocks the log directory f/ used by the last case.
  WriteFile(HomePath("f"), "a file");
  // Daemon log lines written before any file logger starts go to this file, not to the test's
  // stderr.
  const int log_fd = ::open(HomePath("captured.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  log::SetOutput(log_fd, log::Format::kStandard);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(config::GetConfigPath().c_str());
    // Each case starts with no config file; an empty config_text leaves it absent.
    if (!c.config_text.empty()) WriteFile(config::GetConfigPath(), c.config_text, 0600);
    std::ostringstream out, err;
    std::istringstream in;
    auto r = runDaemon(Streams{in, out, err});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind(c.want_prefix, 0), 0u) << r.error().message();
    // A failed start writes nothing to standard output.
    EXPECT_EQ(out.str(), "");
  }
  log::ResetOutput();
  ::close(log_fd);
  EXPECT_NE(ReadFileOrEmpty(HomePath("captured.log")).find("[daemon] 日志已禁用\n"), std::string::npos);
}

// The daemon as a process (the test entry point, pointed at the fake cloud).
class DaemonProcess {
 public:
  // Gives the child /dev/null as stdin and pipes its stdout and stderr. It then spawns the harness
  // named by TOVIK_DAEMON_HARNESS with the given arguments and starts a reader thread.
  explicit DaemonProcess(const std::vector<std::string>& args) {
    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(::pipe(out_pipe), 0);
    EXPECT_EQ(::pipe(err_pipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<std::string> all = {TOVIK_DAEMON_HARNESS};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // argv[0] is the harness path itself; posix_spawn runs it as a path, without searching PATH.
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The parent's write ends are closed just above, so each pipe reports end of file once the
    // child exits; the reader thread owns the read ends and closes them.
    reader_ = std::thread([this, out = out_pipe[0], err = err_pipe[0]] { Pump(out, err); });
  }
  ~DaemonProcess() {
    // A test that ended without Wait has its child killed and reaped, and the reader joined,
    // before the std::thread is destroyed.
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }

  // Waits (at most 20 s) until standard output holds `text`.
  bool WaitForOutput(const std::string& text) {
    std::unique_lock lock(mu_);
    // The predicate also stops on closed_, so a child that exits without printing the text returns
    // at once instead of waiting out 20 s; the second find tells the two outcomes apart.
    return cv_.wait_for(lock, 20s, [&] { return out_.find(text) != std::string::npos || closed_; }) &&
           out_.find(text) != std::string::npos;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  // The exit status, or -1 after a signal.
  int Wait() {
    int status = 0;
    // Retries waitpid while a signal interrupts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    // Joins the reader only after the child is reaped.
    reader_.join();
    // A child ended by a signal did not exit normally, so it reports -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Out() {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::string Err() {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  void Pump(int out, int err) {
    // Both pipes are polled with no timeout; a finished pipe's fd becomes -1, which poll ignores.
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      // A failed poll, for example one interrupted by a signal, is simply retried.
      if (::poll(fds, 2, -1) < 0) continue;
      for (auto& p : fds) {
        if (p.fd < 0 || p.revents == 0) continue;
        char buf[4096];
        // read returns 0 at end of file or -1 on error; either one closes that pipe.
        const ssize_t n = ::read(p.fd, buf, sizeof buf);
        std::lock_guard lock(mu_);
        // Bytes go to out_ or err_ by the pipe they came from, under mu_, so Out, Err and
        // WaitForOutput see whole reads.
        if (n > 0) {
          (p.fd == out ? out_ : err_).append(buf, static_cast<size_t>(n));
        } else {
          ::close(p.fd);
          p.fd = -1;
          --open;
        }
        cv_.notify_all();
      }
    }
    // closed_ is set only after both pipes end, letting WaitForOutput stop early.
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  // Stays -1 unless spawn succeeds; the destructor only kills a positive pid.
  pid_t pid_ = -1;
  bool waited_ = false;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  bool closed_ = false;
};

// A distinct authorized_keys line per seed: the key field is the base64 of "key-" plus the seed,
// and the comment is phone.
std::string Key(const std::string& seed) { return "ssh-ed25519 " + EncodeBase64("key-" + seed) + " phone"; }

class DaemonProcessTest : public TempHomeTest {
 protected:
  DaemonProcessTest() {
    // Every heartbeat PUT gets a success response.
    cloud_.On("PUT", kDevicePath, JsonResponse(200, Json{{"success", true}}));
    // Peer user 42 matches the user reported by status, so key posts are accepted until a test
    // changes it.
    Tailscale(42);
    FakeProgram("tmux", "main");
  }

  // Fake tailscale: this machine's addresses, status of user 42, and whois
  // naming the user written by the test.
  void Tailscale(int peer_user) {
    // whois reads this file on each call, so rewriting it changes the peer's user for later
    // requests.
    WriteFile(bin_dir() + "/whois.json", R"({"UserProfile":{"ID":)" + std::to_string(peer_user) + "}}");
    // The fake answers "ip -4" with an IPv4 address and any other ip call with an IPv6 one, and
    // exits 1 for unknown commands.
    FakeScript("tailscale", "case \"$1\" in\n"
                            "  ip) [ \"$2\" = -4 ] && echo 100.64.0.5 || echo fd7a::5 ;;\n"
                            "  whois) cat '" + bin_dir() + "/whois.json' ;;\n"
                            "  status) echo '{\"Self\":{\"UserID\":42}}' ;;\n"
                            "  *) exit 1 ;;\n"
                            "esac\n");
  }

  // A signed-in configuration with tokens valid for 30 and 60 days, so no refresh is due unless a
  // test shortens expires_at.
  config::Config SignedIn(const std::string& address) {
    config::Config c = config::DefaultConfig();
    c.auth.token = "tok-1";
    c.auth.refresh_token = "refresh-1";
    c.auth.expires_at = Now().Add(24h * 30);
    c.auth.refresh_expires_at = Now().Add(24h * 60);
    c.user.id = "user-1";
    c.pc_info.tailscale_ip = address;
    c.pc_info.hostname = "box";
    return c;
  }

  // Posts a key, retrying while the server is not yet listening.
  httplib::Result PostKey(const std::string& address, const std::string& key) {
    // Up to 2001 attempts 5 ms apart, about 10 s; the last result is returned whether or not it
    // succeeded.
    for (int i = 0;; ++i) {
      httplib::Client client(address, 2222);
      auto r = client.Post("/ssh-key", Json{{"public_key", key}}.dump(), "application/json");
      if (r || i >= 2000) return r;
      std::this_thread::sleep_for(5ms);
    }
  }

  FakeCloud cloud_;
};

TEST_F(DaemonProcessTest, ServesUntilSIGTERMAndLogsToItsFile) {
  ASSERT_TRUE(config::Save(SignedIn("127.0.0.41")));
  // A heartbeat interval of 3,600,000 ms, one hour, so only the first beat goes out during the
  // test.
  DaemonProcess daemon({cloud_.url(), "3600000"});
  ASSERT_TRUE(daemon.WaitForOutput("tovik daemon 已启动\n")) << daemon.Err();
  ASSERT_TRUE(cloud_.WaitForCount("PUT", kDevicePath, 1));  // the first beat goes out at once

  auto added = PostKey("127.0.0.41", Key("phone"));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 200);
  EXPECT_EQ(added->body, "{\"message\":\"公钥已添加\",\"success\":true}\n");
  Tailscale(7);  // the next peer belongs to another user
  auto refused = PostKey("127.0.0.41", Key("stranger"));
  ASSERT_TRUE(refused);
  // 403 because whois now names user 7, while status still reports user 42.
  EXPECT_EQ(refused->status, 403);

  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(), 0);
  // Standard output carries only the started, stop-signal and stopped messages, with a blank line
  // before the signal notice.
  EXPECT_EQ(daemon.Out(), "tovik daemon 已启动\n\n收到停止信号 terminated，正在关闭...\ntovik daemon 已停止\n");
  EXPECT_EQ(daemon.Err(), "");  // every log line went to the file

  // Only the accepted key was appended; the refused one left no line.
  EXPECT_EQ(ReadFileOrEmpty(HomePath(".ssh/authorized_keys")), Key("phone") + "\n");
  const auto beat = cloud_.Requests("PUT", kDevicePath).at(0);
  EXPECT_EQ(beat.Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(beat.JsonBody()["deviceId"], "user-1");
  // The beat carries the fake tailscale's IPv4 answer, not the configured 127.0.0.41.
  EXPECT_EQ(beat.JsonBody()["tailscaleIp"], "100.64.0.5");

  const std::string log_path = config::GetDefaultLogPath();
  EXPECT_EQ(FileMode(log_path), 0600);
  const auto messages = FileLogMessages(log_path);
  // The first three messages come in fixed order; the rest are checked only by prefix, anywhere in
  // the log.
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages[0], "[daemon] 日志已启用，路径: " + log_path);
  EXPECT_EQ(messages[1], "[daemon] SSH 公钥服务已启动: http://127.0.0.41:2222");
  // 3,600,000 ms is formatted as 1h0m0s.
  EXPECT_EQ(messages[2], "[心跳服务] 启动，间隔: 1h0m0s");
  EXPECT_TRUE(HasPrefix(messages, "[心跳服务] Tailscale IP 变化: 100.64.0.5"));
  EXPECT_TRUE(HasPrefix(messages, "[心跳服务] tmux 会话变化: [main]"));
  EXPECT_TRUE(HasPrefix(messages, "[daemon] SSH 公钥已添加"));
  EXPECT_TRUE(HasPrefix(messages, "[daemon] 拒绝来自 127."));
  // The last message is the heartbeat loop seeing cancellation, after shutdown has begun.
  EXPECT_EQ(messages.back(), "[心跳服务] 收到 context 取消信号");
}

TEST_F(DaemonProcessTest, SecondSIGINTIsAbsorbedAndUnloggedRunsUseStandardError) {
  config::Config c = SignedIn("192.0.2.1");  // not this machine's: the key server cannot listen
  c.logs.enabled = false;
  // With user id and hostname empty, the beat falls back to unknown-device as its deviceId.
  c.user.id = "";
  c.pc_info.hostname = "";
  ASSERT_TRUE(config::Save(c));
  DaemonProcess daemon({cloud_.url(), "3600000"});
  ASSERT_TRUE(daemon.WaitForOutput("tovik daemon 已启动\n")) << daemon.Err();
  ASSERT_TRUE(cloud_.WaitForCount("PUT", kDevicePath, 1));
  daemon.Signal(SIGINT);
  // The second SIGINT arrives during shutdown and must neither kill the process nor change its
  // exit status of 0.
  daemon.Signal(SIGINT);
  EXPECT_EQ(daemon.Wait(), 0);
  EXPECT_EQ(daemon.Out(), "tovik daemon 已启动\n\n收到停止信号 interrupt，正在关闭...\ntovik daemon 已停止\n");
  // With logging disabled, no log directory is created.
  EXPECT_FALSE(::tovik::testing::PathExists(HomePath(".marlu/logs")));
  EXPECT_EQ(cloud_.Requests("PUT", kDevicePath).at(0).JsonBody()["deviceId"], "unknown-device");

  // The standard format: whole seconds and no source position.
  static const std::regex standard(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
  std::vector<std::string> messages;
  for (const auto& line : SplitLines(daemon.Err())) {
    if (line.empty()) continue;
    std::smatch m;
    messages.push_back(std::regex_match(line, m, standard) ? m[1].str() : "unexpected line: " + line);
  }
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], "[daemon] 日志已禁用");
  EXPECT_EQ(messages[1], "[daemon] SSH 公钥服务已启动: http://192.0.2.1:2222");
  // The key server's listen error is logged after its started line, and the daemon keeps running
  // and still exits 0.
  EXPECT_TRUE(HasPrefix(messages, "[daemon] SSH 公钥服务错误: listen tcp 192.0.2.1:2222: "));
  EXPECT_EQ(messages.back(), "[心跳服务] 收到 context 取消信号");
}

TEST_F(DaemonProcessTest, RefreshedTokenReachesLaterHeartbeats) {
  config::Config c = SignedIn("127.0.0.42");
  c.auth.expires_at = Now().Add(1h);  // within a day of expiry: due for refresh
  ASSERT_TRUE(config::Save(c));
  // The refresh reply hands out tok-2, valid for 30 days.
  cloud_.On("POST", "/api/auth/refresh",
            JsonResponse(200, Json{{"success", true},
                                   {"data", {{"token", "tok-2"}, {"refresh_token", "refresh-2"}, {"expires_in", 86400 * 30}}}}));
  // Heartbeat and refresh periods of 20 ms, so the refresh and later beats happen within the
  // test's waits.
  DaemonProcess daemon({cloud_.url(), "20", "20"});
  ASSERT_TRUE(daemon.WaitForOutput("tovik daemon 已启动\n")) << daemon.Err();
  ASSERT_TRUE(cloud_.WaitForCount("POST", "/api/auth/refresh", 1));
  bool seen = false;
  // Polls up to 4000 times, 5 ms apart (about 20 s), for a beat sent with the refreshed token.
  for (int i = 0; i < 4000 && !seen; ++i) {
    for (const auto& r : cloud_.Requests("PUT", kDevicePath)) seen = seen || r.Header("Authorization") == "Bearer tok-2";
    if (!seen) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(seen);
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(), 0);
  // The refresh request carried the stored refresh token.
  EXPECT_EQ(cloud_.Requests("POST", "/api/auth/refresh").at(0).JsonBody()["refresh_token"], "refresh-1");
  EXPECT_TRUE(HasPrefix(FileLogMessages(config::GetDefaultLogPath()), "[daemon] token 已自动刷新"));
  auto saved = config::Load();
  ASSERT_TRUE(saved);
  // The refreshed token was written back to the saved configuration.
  EXPECT_EQ(saved->auth.token, "tok-2");
}

}  // namespace
}  // namespace tovik::cmd
