/*
 * Reads answers line by line for interactive prompts. LineReader keeps bytes in a fixed buffer,
 * with begin_ to end_ as the unread part; ReadLine cuts lines from that part and calls Fill only
 * once it is drained. Ask writes the prompt and reads one line; AskYesNo and AskText shape the
 * answer.
 */
#include "cmd/line_reader.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <streambuf>

#include "base/strings.h"

namespace tovik::cmd {

LineReader::LineReader(std::istream& in) : in_(in) {}

bool LineReader::Fill() {
  begin_ = end_ = 0;
  if (at_end_) return false;
  std::streambuf* source = in_.rdbuf();
  // A stream without a buffer, or one already failed, counts as end of input.
  if (source == nullptr || !in_.good()) {
    at_end_ = true;
    return false;
  }
  // Wait for one byte, then take only what is already buffered, so a
  // terminal line is returned as soon as it is typed.
  const auto first = source->sbumpc();
  if (std::char_traits<char>::eq_int_type(first, std::char_traits<char>::eof())) {
    at_end_ = true;
    in_.setstate(std::ios::eofbit);
    return false;
  }
  buffer_[end_++] = std::char_traits<char>::to_char_type(first);
  const std::streamsize ready = source->in_avail();
  if (ready > 0) {
    // Capped to the space left: after the first byte, at most 4095 more are taken.
    const auto want = std::min<std::streamsize>(ready, static_cast<std::streamsize>(buffer_.size() - end_));
    end_ += static_cast<size_t>(source->sgetn(buffer_.data() + end_, want));
  }
  return true;
}

std::string LineReader::ReadLine() {
  std::string line;
  for (;;) {
    if (begin_ == end_ && !Fill()) return line;
    const char* start = buffer_.data() + begin_;
    const char* stop = buffer_.data() + end_;
    const char* newline = std::find(start, stop, '\n');
    if (newline != stop) {
      // The returned line keeps its line feed, which Ask relies on.
      line.append(start, newline + 1);
      begin_ += static_cast<size_t>(newline + 1 - start);
      return line;
    }
    // A line longer than the buffer is built across several fills.
    line.append(start, stop);
    begin_ = end_;
  }
}

bool IsYes(std::string_view answer) {
  const std::string lowered = ToLower(answer);
  const std::string_view word = TrimSpace(lowered);
  // " No " lowers and trims to "no" and means no, but "nope" means yes.
  return word != "n" && word != "no";
}

namespace {

std::string Ask(std::ostream& out, LineReader& reader, std::string_view prompt) {
  out << prompt << std::flush;
  std::string answer = reader.ReadLine();
  // True both for empty input and for a last line cut off by end of input.
  if (answer.empty() || answer.back() != '\n') out << '\n';
  return answer;
}

}  // namespace

bool AskYesNo(std::ostream& out, LineReader& reader, std::string_view prompt) {
  return IsYes(Ask(out, reader, prompt));
}

std::string AskText(std::ostream& out, LineReader& reader, std::string_view prompt) {
  return std::string(TrimSpace(Ask(out, reader, prompt)));
}

}  // namespace tovik::cmd
