/*
 * Tests LineReader and the prompt helpers built on it. ReadLine returns one line per call, with
 * its line feed kept, and returns "" once input is exhausted. ChunkedBuf feeds a stream in fixed
 * chunks and counts how many it handed out, which shows that a line is returned as soon as its
 * feed arrives rather than after a fuller read. Other cases fix the IsYes rule, and confirm that
 * AskYesNo and AskText print a closing line feed only when input ended without one.
 */
#include "cmd/line_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace tovik::cmd {
namespace {

// Hands out its chunks one underflow at a time, as a terminal or a pipe
// delivers input, and fails the test if asked past the last one.
class ChunkedBuf : public std::streambuf {
 public:
  // Chunks are moved in and served in the given order, one per underflow.
  explicit ChunkedBuf(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  int underflows() const { return underflows_; }

 protected:
  // The stream calls this when its get area is empty. It copies the next chunk into current_ and
  // points the get area at that copy.
  int_type underflow() override {
    // Past the last chunk it returns end of file without counting, so underflows() counts only
    // chunks actually delivered.
    if (next_ == chunks_.size()) return traits_type::eof();
    ++underflows_;
    current_ = chunks_[next_++];
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    // Returns the first character of the new chunk without consuming it, as underflow requires.
    return traits_type::to_int_type(current_.front());
  }

 private:
  std::vector<std::string> chunks_;
  std::string current_;
  size_t next_ = 0;
  int underflows_ = 0;
};

// Calls ReadLine exactly count times and keeps every result, including the "" returned once input
// is exhausted.
std::vector<std::string> ReadAll(LineReader& reader, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(reader.ReadLine());
  return lines;
}

TEST(LineReaderTest, SplitsLinesKeepingLineFeedsAndEndsWithoutError) {
  struct Case {
    std::string input;
    std::vector<std::string> want;  // more reads than lines: the rest are ""
  };
  // Carriage returns and surrounding spaces are kept, and a final line without a feed comes back
  // as is. For example, "a\r\n\nlast" yields "a\r\n", "\n", "last", then "".
  const std::vector<Case> cases = {
      {"", {"", ""}},
      {"\n", {"\n", ""}},
      {"y\nno\n", {"y\n", "no\n", ""}},
      {"a\r\n\nlast", {"a\r\n", "\n", "last", ""}},
      {"  spaced  \n", {"  spaced  \n", ""}},
      {"中文\n否", {"中文\n", "否", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    LineReader reader(in);
    EXPECT_EQ(ReadAll(reader, static_cast<int>(c.want.size())), c.want);
    // AtEnd becomes true only after a read past the last line.
    EXPECT_TRUE(reader.AtEnd());
  }
}

TEST(LineReaderTest, LinesLongerThanTheBufferComeWhole) {
  // At 3 * kBufferSize + 7 characters, one line spans several buffer refills and must still come
  // back whole.
  const std::string long_line(3 * LineReader::kBufferSize + 7, 'x');
  std::istringstream in(long_line + "\nnext\n");
  LineReader reader(in);
  EXPECT_EQ(reader.ReadLine(), long_line + "\n");
  EXPECT_EQ(reader.ReadLine(), "next\n");
  // The last line has been read, but no read past it has happened yet, so AtEnd is still false.
  EXPECT_FALSE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine(), "");
  EXPECT_TRUE(reader.AtEnd());
}

TEST(LineReaderTest, ReturnsALineWithoutWaitingForMoreInput) {
  ChunkedBuf buf({"first\nsec", "ond\n", "third\n"});
  std::istream in(&buf);
  LineReader reader(in);
  EXPECT_EQ(reader.ReadLine(), "first\n");
  // One refill is enough for "first\n" even though that chunk continues into "sec". A reader that
  // waited for more input here would stall on a terminal.
  EXPECT_EQ(buf.underflows(), 1);
  EXPECT_EQ(reader.ReadLine(), "second\n");
  // "second\n" spans two chunks, so exactly one more underflow is needed.
  EXPECT_EQ(buf.underflows(), 2);
  EXPECT_EQ(reader.ReadLine(), "third\n");
  EXPECT_EQ(reader.ReadLine(), "");
}

TEST(LineReaderTest, YesNoRule) {
  struct Case {
    std::string answer;
    bool yes;
  };
  // Only "n" or "no", trimmed and in any case, counts as no. Empty input, "nope", "n o", "non" and
  // a non-ASCII answer all count as yes.
  const std::vector<Case> cases = {
      {"n\n", false},   {"N\n", false},    {"no\n", false},    {"No\n", false},  {" no \n", false},
      {"NO\r\n", false}, {"\tn", false},   {"", true},         {"\n", true},     {"y\n", true},
      {"yes\n", true},  {"nope\n", true},  {"否\n", true},     {"n o\n", true},  {"non\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("answer: [" + c.answer + "]");
    EXPECT_EQ(IsYes(c.answer), c.yes);
  }
}

TEST(LineReaderTest, PromptsEndTheLineOnlyWhenInputEndedWithoutOne) {
  struct Case {
    std::string input;
    bool want_yes;
    std::string want_out;
  };
  // The prompt has no line feed. When input ends without one, as with "" or "no", AskYesNo writes
  // it so later output starts on a new line. Empty input answers yes.
  const std::vector<Case> cases = {
      {"n\n", false, "Q? [Y/n]: "},
      {"", true, "Q? [Y/n]: \n"},
      {"no", false, "Q? [Y/n]: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::ostringstream out;
    LineReader reader(in);
    EXPECT_EQ(AskYesNo(out, reader, "Q? [Y/n]: "), c.want_yes);
    EXPECT_EQ(out.str(), c.want_out);
  }
}

TEST(LineReaderTest, AskTextTrimsButKeepsCase) {
  // Surrounding spaces are trimmed but case is kept. The second and third calls get a line feed
  // after their prompts because their input ended without one, and the third returns "".
  std::istringstream in("  Alice \nbob");
  std::ostringstream out;
  LineReader reader(in);
  EXPECT_EQ(AskText(out, reader, "name: "), "Alice");
  EXPECT_EQ(AskText(out, reader, "name: "), "bob");
  EXPECT_EQ(AskText(out, reader, "name: "), "");
  EXPECT_EQ(out.str(), "name: name: \nname: \n");
}

}  // namespace
}  // namespace tovik::cmd
