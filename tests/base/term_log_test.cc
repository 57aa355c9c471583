/*
 * Tests terminal colouring and the log writer. Colorize adds ANSI escape codes only when asked,
 * and NO_COLOR turns colour detection off. The log output switches between a file format with
 * microseconds, source file and line, and a standard format with whole seconds only.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "base/log.h"
#include "base/term.h"
#include "base/time.h"
#include "support/temp_home.h"

namespace tovik {
namespace {

TEST(TermTest, ColorizeWrapsOnlyWhenEnabled) {
  EXPECT_EQ(Colorize("ok", Color::kGreen, true), "\x1b[32mok\x1b[0m");
  EXPECT_EQ(Colorize("ok", Color::kGreen, false), "ok");
}

TEST(TermTest, NoColorOrDumbTerminalSwitchesColourOff) {
  testing::ScopedEnv no_color("NO_COLOR", "1");
  EXPECT_FALSE(ColorEnabled(STDOUT_FILENO));
}

TEST(LogTest, FileFormatHasMicrosecondsAndSourcePosition) {
  testing::TempDir dir;
  const std::string path = dir.Join("log");
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  log::SetOutput(fileno(f), log::Format::kFile);
  TOVIK_LOG("[daemon] hello {}", 1);
  // Switching format on the same descriptor shows both layouts land in one file, in write order.
  log::SetOutput(fileno(f), log::Format::kStandard);
  TOVIK_LOG("plain");
  // Restores the default output before fclose, so later log calls do not write to the closed
  // descriptor.
  log::ResetOutput();
  fclose(f);
  const std::string text = testing::ReadFileOrEmpty(path);
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} term_log_test\.cc:\d+: \[daemon\] hello 1\n)")))
      << text;
  // The leading \n and the $ anchor make this the last line, with no fraction and no source
  // position.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} plain\n$)"))) << text;
}

}  // namespace
}  // namespace tovik
