/*
 * Tests parseElapsedTime on the forms ps prints for elapsed time (mm:ss, hh:mm:ss and d-hh:mm:ss)
 * and checks that malformed text yields zero instead of an error.
 */
#include "service/process.h"

#include <gtest/gtest.h>

namespace tovik::service {
namespace {

TEST(ParseElapsedTimeTest, ReadsThePsForms) {
  using std::chrono::seconds;
  // Example: "2-01:02:03" is 2*86400 + 3723 = 176523 s. White space around the text is trimmed. A
  // bare number, four fields, letters, a sign, or a space inside a field each give 0.
  const std::vector<std::pair<std::string, Duration>> cases = {
      {"05:07", seconds(5 * 60 + 7)},
      {"01:02:03", seconds(3600 + 120 + 3)},
      {"2-01:02:03", seconds(2 * 86400 + 3600 + 120 + 3)},
      {"  00:09\n", seconds(9)},
      {"123-00:00:00", seconds(123 * 86400)},
      {"", Duration(0)},
      {"42", Duration(0)},
      {"1:2:3:4", Duration(0)},
      {"aa:07", Duration(0)},
      {"05:-7", Duration(0)},
      {"x-01:02:03", Duration(0)},
      {"05: 07", Duration(0)},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseElapsedTime(text), want);
  }
}

}  // namespace
}  // namespace tovik::service
