#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tovik::cmd {

// One buffered reader over an input stream, shared by every prompt of a
// command so that no typed-ahead answer is lost between questions.
class LineReader {
 public:
  static constexpr size_t kBufferSize = 4096;

  explicit LineReader(std::istream& in);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The text up to and including the next line feed. At end of input (or on
  // a read error) whatever was read before it, possibly "": never fails.
  std::string ReadLine();

  // True once the stream reported end of input (or an error) and the
  // buffer is drained.
  bool AtEnd() const { return at_end_ && begin_ == end_; }

 private:
  // Fills the empty buffer with what the stream has at hand, waiting for
  // at least one byte. False at end of input.
  bool Fill();

  std::istream& in_;
  std::array<char, kBufferSize> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
  bool at_end_ = false;
};

// The [Y/n] rule: lower-cased and trimmed, only "n" and "no" mean no;
// anything else, the empty answer included, means yes.
bool IsYes(std::string_view answer);

// Writes `prompt` (no line end), reads one answer and applies the [Y/n] rule.
// When input ended without a line feed, a line end is written so that the
// following output does not run on after the prompt.
bool AskYesNo(std::ostream& out, LineReader& reader, std::string_view prompt);

// Writes `prompt`, reads one answer and returns it trimmed of white space;
// input that ended without a line feed gets a line end written as above.
std::string AskText(std::ostream& out, LineReader& reader, std::string_view prompt);

}  // namespace tovik::cmd
