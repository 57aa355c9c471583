/*
 * Runs child processes without a shell and collects their output. Run resolves the program on the
 * effective PATH and opens four close-on-exec pipes: output, error, input, and a wake pipe for the
 * stop token. It spawns the child with posix_spawn and a reset signal state. A single poll loop
 * then feeds the input, drains both outputs, and enforces the deadline and stop token until the
 * child's streams close or it is killed; the child is then reaped. RunCommand and
 * RunCommandWithOutput are thin front ends over Run. StartDetached double-forks into a new session
 * and uses a report pipe to learn whether exec succeeded.
 */
#include "platform/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/strings.h"

// The parent's environment, read by BuildEnvironment as the base for every child.
extern char** environ;

namespace tovik::platform {
namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  // Copying is deleted so that two owners can never close the same descriptor.
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  // Closes the descriptor it currently holds before taking the new one.
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  // Resetting to -1 after closing makes repeated calls, and the destructor after an explicit
  // Close, do nothing.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Result<std::pair<int, int>> MakePipe() {
  int fds[2];
  // O_CLOEXEC keeps pipe ends out of spawned programs. The ends duplicated onto a child's standard
  // streams by spawn actions lose the flag on their target, so those still reach the child.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::FromErrno(errno, "pipe");
  return std::make_pair(fds[0], fds[1]);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // Directories pass the X_OK check, so S_ISREG is what rejects them.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<std::string> LookPathIn(const std::string& name, std::string_view path_value) {
  // A name holding '/' is used as given, relative to the working directory, without searching
  // PATH.
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return Error(fmt::format("exec: \"{}\": {}", name, std::strerror(ENOENT)), Errc::kNotFound);
  }
  if (!name.empty()) {
    for (const std::string& dir : Split(path_value, ':')) {
      // An empty PATH element stands for the current directory. For example, PATH "/usr/bin:" with
      // name "x" tries "/usr/bin/x" and then "./x".
      const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
  }
  // An empty name skips the search and lands here too.
  return Error(fmt::format("exec: \"{}\": executable file not found in $PATH", name), Errc::kNotFound);
}

// Starts from the inherited environment, where the first copy of a repeated key wins. Overrides
// replace values in place, add new keys at the end, and remove keys on nullopt. For example, A=1
// and B=2 with overrides B→3, C→4 and A→nullopt give B=3, C=4.
std::vector<std::string> BuildEnvironment(const CommandSpec& command) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(entry.substr(0, eq));
    if (vars.emplace(key, std::string(entry.substr(eq + 1))).second) order.push_back(key);
  }
  for (const auto& [key, value] : command.env) {
    if (!value) {
      vars.erase(key);
      continue;
    }
    if (vars.insert_or_assign(key, *value).second) order.push_back(key);
  }
  std::vector<std::string> env;
  for (const std::string& key : order) {
    auto it = vars.find(key);
    if (it != vars.end()) env.push_back(key + "=" + it->second);
  }
  return env;
}

// A PATH override in command.env, set or removed (removed counts as ""), takes precedence over
// this process's PATH when resolving the program.
std::string EffectivePath(const CommandSpec& command) {
  for (const auto& [key, value] : command.env) {
    if (key == "PATH") return value.value_or("");
  }
  const char* path = std::getenv("PATH");
  return path == nullptr ? "" : path;
}

// The pointers point into the strings' own buffers, so the strings must stay alive and unchanged
// until the spawn. The trailing null ends argv and envp.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A signal is reported by its lowercased strsignal name; a normal exit is reported as, for
// example, "exit status 3".
Error ExitError(int status) {
  if (WIFSIGNALED(status)) {
    std::string name = ToLower(strsignal(WTERMSIG(status)));
    return Error("signal: " + name);
  }
  return Error(fmt::format("exit status {}", WEXITSTATUS(status)));
}

// Non-blocking writes let the loop send only what the pipe accepts, so reading the outputs never
// stalls.
void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A start failure reports exit code 1, empty outputs and the start error.
CommandOutcome StartFailure(Error error) {
  CommandOutcome outcome;
  outcome.result.exit_code = 1;
  outcome.error = std::move(error);
  return outcome;
}

}  // namespace

Result<std::string> LookPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  return LookPathIn(name, path == nullptr ? "" : path);
}

// Searches only this process's PATH, whereas Run also honours PATH overrides in the spec.
bool CommandExists(const std::string& name) { return LookPath(name).has_value(); }

CommandOutcome Run(const CommandSpec& command) {
  auto program = LookPathIn(command.name, EffectivePath(command));
  if (!program) return StartFailure(program.error());

  // Interactive runs add no file actions, so the child shares this process's standard streams. The
  // pipes are still made; their read ends see end of file once the write ends are closed after the
  // spawn, and they close on the first pass of the loop.
  const bool capture = !command.interactive;
  auto out_pipe = MakePipe();
  auto err_pipe = MakePipe();
  auto in_pipe = MakePipe();
  auto wake_pipe = MakePipe();
  if (!out_pipe || !err_pipe || !in_pipe || !wake_pipe) return StartFailure(Error::FromErrno(errno, "pipe"));
  Fd out_read(out_pipe->first), out_write(out_pipe->second);
  Fd err_read(err_pipe->first), err_write(err_pipe->second);
  Fd in_read(in_pipe->first), in_write(in_pipe->second);
  Fd wake_read(wake_pipe->first), wake_write(wake_pipe->second);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    if (command.input) {
      posix_spawn_file_actions_adddup2(&actions, in_read.get(), STDIN_FILENO);
    } else {
      // Without input, the child reads /dev/null rather than this process's standard input.
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    // With combine_output, both streams share one pipe, so stderr_text stays empty.
    posix_spawn_file_actions_adddup2(&actions, command.combine_output ? out_write.get() : err_write.get(),
                                     STDERR_FILENO);
  }
  // The child starts with default signal handling and an empty mask, whatever
  // the daemon has blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv[0] is the name as given, not the resolved path.
  std::vector<std::string> argv_strings{command.name};
  argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_strings = BuildEnvironment(command);
  std::vector<char*> argv = CStrings(argv_strings);
  std::vector<char*> envp = CStrings(env_strings);

  pid_t pid = -1;
  // posix_spawn returns the error number directly instead of setting errno, hence spawn_rc is
  // passed on.
  const int spawn_rc = posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawn_rc != 0) {
    return StartFailure(Error::FromErrno(spawn_rc, fmt::format("fork/exec {}", *program)));
  }
  // Closing this side's copies of the child's pipe ends lets the reads see end of file once the
  // child closes its ends. Without this the loop would never finish.
  out_write.Close();
  err_write.Close();
  in_read.Close();
  // Empty input is end of input at once: no write will ever close the pipe.
  if (!command.input || command.input->empty()) in_write.Close();

  // A stop request from any thread writes one byte to the wake pipe so that a blocked poll
  // returns. The callback runs at once if stop was already requested. Because on_stop is declared
  // after wake_write, it unregisters before that descriptor closes.
  std::stop_callback on_stop(command.stop, [fd = wake_write.get()] {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);
  });

  using Clock = std::chrono::steady_clock;
  const auto deadline = command.timeout ? std::optional(Clock::now() + *command.timeout) : std::nullopt;
  std::string out, err;
  std::string_view pending_input = command.input ? std::string_view(*command.input) : std::string_view();
  if (in_write.get() >= 0) SetNonBlocking(in_write.get());
  // Records why the child was killed; once set, it ends the loop and decides the reported error.
  std::optional<Errc> killed_for;

  auto kill_child = [&](Errc why) {
    // Only the first call sends SIGKILL; a later call only replaces the reason.
    if (!killed_for) ::kill(pid, SIGKILL);
    killed_for = why;
  };

  int status = 0;
  bool reaped = false;
  while (!killed_for) {
    std::array<pollfd, 4> fds{};
    nfds_t count = 0;
    auto add = [&](const Fd& fd, short events) {
      if (fd.get() >= 0) fds[count++] = pollfd{fd.get(), events, 0};
    };
    add(out_read, POLLIN);
    add(err_read, POLLIN);
    if (!pending_input.empty()) add(in_write, POLLOUT);
    add(wake_read, POLLIN);
    // The output streams close when the child closes its ends, which can happen before it exits.
    // From then on, each pass checks for exit with WNOHANG, waiting at most 20 ms in poll between
    // checks.
    const bool streams_open = out_read.get() >= 0 || err_read.get() >= 0;
    if (!streams_open) {
      // Nothing left to read (interactive, or the child closed its output):
      // wait for the exit, waking for the deadline and the stop token.
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        reaped = true;
        break;
      }
    }
    // -1 makes poll wait with no limit while a stream is open; data, end of file or a wake byte
    // will return it.
    int wait_ms = streams_open ? -1 : 20;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        kill_child(Errc::kDeadlineExceeded);
        break;
      }
      // The wait is capped by the time left. With 1500 ms left and a stream open the wait is 1500
      // ms; with the streams closed it stays 20 ms.
      wait_ms = wait_ms < 0 ? static_cast<int>(left) : std::min<int>(wait_ms, static_cast<int>(left));
    }
    const int ready = ::poll(fds.data(), count, wait_ms);
    // A poll error other than an interrupted call ends the loop without killing the child.
    if (ready < 0 && errno != EINTR) break;
    if (command.stop.stop_requested()) {
      kill_child(Errc::kCancelled);
      break;
    }
    for (nfds_t i = 0; i < count && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      if (fd == in_write.get()) {
        // After a partial write the rest stays pending for the next POLLOUT; a hard error drops
        // the remaining input.
        const ssize_t n = ::write(fd, pending_input.data(), pending_input.size());
        if (n > 0) pending_input.remove_prefix(static_cast<size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) pending_input = {};
        // Closing the write end is what delivers end of input to the child.
        if (pending_input.empty()) in_write.Close();
        continue;
      }
      // The wake byte is left unread; the stop check above has already acted on it.
      if (fd == wake_read.get()) continue;
      char buffer[8192];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // End of file or a hard read error closes that stream, and that is how streams_open
      // eventually turns false. EAGAIN or EINTR leaves the stream open for the next pass.
      if (n > 0) {
        (fd == out_read.get() ? out : err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        (fd == out_read.get() ? out_read : err_read).Close();
      }
    }
  }
  // Reaps the child if the loop did not, including after a kill, and retries when the wait is
  // interrupted.
  while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  CommandOutcome outcome;
  outcome.result.stdout_text = command.raw_output ? out : std::string(TrimSpace(out));
  outcome.result.stderr_text = command.raw_output ? err : std::string(TrimSpace(err));
  // A killed child reports -1 and kDeadlineExceeded or kCancelled, whatever status waitpid gave.
  if (killed_for) {
    outcome.result.exit_code = -1;
    outcome.error = Error(*killed_for == Errc::kCancelled ? "signal: killed (cancelled)" : "signal: killed",
                          *killed_for);
    return outcome;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return outcome;
  // Exit 3 gives exit_code 3 with "exit status 3"; SIGTERM gives -1 with "signal: terminated".
  outcome.result.exit_code = WIFSIGNALED(status) ? -1 : WEXITSTATUS(status);
  outcome.error = ExitError(status);
  return outcome;
}

// For example, a failure with standard error "bad flag" becomes "exit status 2: bad flag",
// wrapping the run error.
Result<std::string> RunCommand(const std::string& name, const std::vector<std::string>& args) {
  CommandOutcome outcome = Run(CommandSpec{.name = name, .args = args});
  if (outcome.ok()) return outcome.result.stdout_text;
  if (outcome.result.stderr_text.empty()) return *outcome.error;
  return Error::Wrapping(fmt::format("{}: {}", outcome.error->message(), outcome.result.stderr_text),
                         *outcome.error);
}

CommandOutcome RunCommandWithOutput(const std::string& name, const std::vector<std::string>& args) {
  return Run(CommandSpec{.name = name, .args = args});
}

Result<void> StartDetached(const std::string& name, const std::vector<std::string>& args) {
  auto program = LookPath(name);
  if (!program) return program.error();
  std::vector<std::string> argv_strings{name};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv = CStrings(argv_strings);

  // The grandchild reports a failed exec through this pipe; a successful
  // exec closes it (close-on-exec) and the parent reads end of file.
  auto report = MakePipe();
  if (!report) return report.error();
  Fd report_read(report->first), report_write(report->second);

  const pid_t child = ::fork();
  if (child < 0) return Error::FromErrno(errno, "fork");
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    // The intermediate child exits 1 only when the second fork failed.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
    }
    ::execv(program->c_str(), argv.data());
    // The grandchild sends execv's errno as raw int bytes; its copy of the write end closes when
    // it exits.
    const int failure = errno;
    [[maybe_unused]] auto n = ::write(report_write.get(), &failure, sizeof failure);
    ::_exit(127);
  }
  // The parent's write end must close, or the read below could never see end of file.
  report_write.Close();
  int status = 0;
  // Waits only for the intermediate child, which exits right after its own fork.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int failure = 0;
  ssize_t n;
  // The read blocks until the grandchild's exec closes its copy through close-on-exec, which reads
  // as 0 bytes and means success, or until it writes an errno.
  do {
    n = ::read(report_read.get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    return Error::FromErrno(failure, fmt::format("fork/exec {}", *program));
  }
  // A non-zero exit from the intermediate child means the second fork failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error("fork: could not start a detached process");
  return Ok();
}

}  // namespace tovik::platform
