/*
 * Tests the platform process runner. RunCommand gives trimmed stdout or an error carrying stderr.
 * RunCommandWithOutput and Run give a CommandOutcome with exit code, both streams and an optional
 * error. CommandSpec adds timeout, stop token, stdin input, extra environment and combined output,
 * and StartDetached, LookPath and CommandExists cover launch and lookup.
 */
#include "platform/exec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/temp_home.h"

namespace tovik::platform {
namespace {

class ExecTest : public testing::TempHomeTest {};

TEST_F(ExecTest, FailingCommandReportsStatusAndStderr) {
  FakeProgram("boomer", "partial", 3, "boom");
  auto out = RunCommand("boomer", {});
  ASSERT_FALSE(out.has_value());
  // RunCommand appends ": <stderr>" to the run error, while the outcome keeps the two apart and
  // still captures the partial stdout.
  EXPECT_EQ(out.error().message(), "exit status 3: boom");

  CommandOutcome outcome = RunCommandWithOutput("boomer", {});
  EXPECT_EQ(outcome.result.exit_code, 3);
  EXPECT_EQ(outcome.result.stderr_text, "boom");
  EXPECT_EQ(outcome.result.stdout_text, "partial");
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message(), "exit status 3");
}

TEST_F(ExecTest, FailureWithoutStderrIsTheBareRunError) {
  FakeProgram("quiet", "", 2);
  // With empty stderr no ": " suffix is added.
  EXPECT_EQ(RunCommand("quiet", {}).error().message(), "exit status 2");
}

TEST_F(ExecTest, MissingCommandIsExitCodeOne) {
  CommandOutcome outcome = RunCommandWithOutput("no-such-program-here", {});
  // A program that cannot be found reports exit code 1 and carries the not-found code.
  EXPECT_EQ(outcome.result.exit_code, 1);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_TRUE(outcome.error->Is(Errc::kNotFound));
  EXPECT_EQ(outcome.error->message(), "exec: \"no-such-program-here\": executable file not found in $PATH");
  EXPECT_FALSE(CommandExists("no-such-program-here"));
}

TEST_F(ExecTest, ArgumentsReachTheProgramVerbatim) {
  FakeProgram("echoer", "  out  ");
  // Spaces, $HOME, quotes and an empty string all pass through unchanged, showing that no shell
  // splits or expands them.
  const std::vector<std::string> args = {"a b", "$HOME", "'q'", ""};
  auto out = RunCommand("echoer", args);
  ASSERT_TRUE(out.has_value());
  // Surrounding whitespace is trimmed from RunCommand's stdout, so "  out  " becomes "out".
  EXPECT_EQ(*out, "out");
  ASSERT_EQ(Calls("echoer").size(), 1u);
  EXPECT_EQ(Calls("echoer")[0], args);
}

TEST_F(ExecTest, SignalEndIsMinusOne) {
  FakeScript("selfkill", "kill -TERM $$\n");
  CommandOutcome outcome = RunCommandWithOutput("selfkill", {});
  // A process ended by a signal has exit code -1 and a "signal: <name>" error.
  EXPECT_EQ(outcome.result.exit_code, -1);
  EXPECT_EQ(outcome.error->message(), "signal: terminated");
}

TEST_F(ExecTest, TimeoutKillsTheChild) {
  // exec makes sleep the child process itself, so killing the child ends the 30-second sleep at
  // once.
  FakeScript("sleeper", "exec sleep 30\n");
  CommandSpec command{.name = "sleeper", .timeout = std::chrono::milliseconds(100)};
  CommandOutcome outcome = platform::Run(command);
  EXPECT_EQ(outcome.result.exit_code, -1);
  ASSERT_TRUE(outcome.error.has_value());
  // A timeout gives the deadline-exceeded code, while a stop request below gives cancelled.
  EXPECT_TRUE(outcome.error->Is(Errc::kDeadlineExceeded));
}

TEST_F(ExecTest, StopTokenKillsTheChild) {
  FakeScript("sleeper", "exec sleep 30\n");
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  CommandOutcome outcome = platform::Run(CommandSpec{.name = "sleeper", .stop = stop.get_token()});
  stopper.join();
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_TRUE(outcome.error->Is(Errc::kCancelled));
}

TEST_F(ExecTest, InputCombinedOutputAndEnvironment) {
  FakeScript("mixer", "read line; echo \"in=$line\"; echo \"env=$TOVIK_X\" >&2\n");
  // combine_output folds stderr into stdout_text in arrival order, leaving stderr_text empty;
  // input is fed to stdin and env adds TOVIK_X.
  CommandOutcome outcome = platform::Run(CommandSpec{.name = "mixer",
                                           .combine_output = true,
                                           .input = std::string("hello\n"),
                                           .env = {{"TOVIK_X", "y"}}});
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.result.stdout_text, "in=hello\nenv=y");
  EXPECT_EQ(outcome.result.stderr_text, "");
}

TEST_F(ExecTest, EmptyInputIsEndOfInput) {
  FakeScript("reader", "cat; echo done\n");
  // An empty input string still closes stdin, so cat ends; the 30-second timeout bounds the test
  // if it did not.
  CommandOutcome outcome =
      platform::Run(CommandSpec{.name = "reader", .input = std::string(), .timeout = std::chrono::seconds(30)});
  ASSERT_TRUE(outcome.ok()) << outcome.error->message();
  EXPECT_EQ(outcome.result.stdout_text, "done");
}

TEST_F(ExecTest, LargeOutputDoesNotDeadlock) {
  // 2000 lines of 40 digits plus newline give 82000 bytes per stream, more than a typical pipe
  // buffer, so both streams must be drained together.
  FakeScript("chatty", "i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789 >&2; "
                       "echo 0123456789012345678901234567890123456789; i=$((i+1)); done\n");
  CommandOutcome outcome = RunCommandWithOutput("chatty", {});
  ASSERT_TRUE(outcome.ok());
  // 2000 * 41 - 1 = 81999 shows that only the final newline is trimmed.
  EXPECT_EQ(outcome.result.stdout_text.size(), 2000u * 41 - 1);
  EXPECT_EQ(outcome.result.stderr_text.size(), 2000u * 41 - 1);
}

TEST_F(ExecTest, StartDetachedOutlivesAndReportsStartFailure) {
  const std::string marker = HomePath("started");
  FakeScript("bg", "sleep 0.1; touch " + marker + "\n");
  ASSERT_TRUE(StartDetached("bg", {}).has_value());
  // StartDetached returns before the script finishes, so the marker is polled for up to 100 * 20
  // ms = 2 s.
  for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
  // A program that cannot be started is reported at once as a failed start.
  EXPECT_FALSE(StartDetached("no-such-program-here", {}).has_value());
}

TEST_F(ExecTest, LookPathAcceptsExecutablePathsOnly) {
  testing::WriteFile(HomePath("plain.txt"), "x", 0644);
  // A path containing a slash is accepted only when it is executable, so the 0644 file is
  // rejected.
  EXPECT_FALSE(CommandExists(HomePath("plain.txt")));
  FakeProgram("tool");
  EXPECT_TRUE(CommandExists(bin_dir() + "/tool"));
  // A bare name is resolved through PATH to the full path in bin_dir.
  EXPECT_EQ(*LookPath("tool"), bin_dir() + "/tool");
}

}  // namespace
}  // namespace tovik::platform
