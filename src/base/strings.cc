/*
 * Small string helpers. Trim and TrimSpace return views into their argument, so its storage must
 * outlive the result; the other helpers return owned strings.
 */
#include "base/strings.h"

#include <cctype>

namespace tovik {

std::string_view TrimSpace(std::string_view s) { return Trim(s, " \t\n\v\f\r"); }

std::string_view Trim(std::string_view s, std::string_view cutset) {
  const auto first = s.find_first_not_of(cutset);
  // Empty input, or input made only of cutset characters, gives an empty view.
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(cutset);
  return s.substr(first, last - first + 1);
}

// n separators give n+1 parts, with empty parts kept: "a,,b" gives ["a" "" "b"], and empty input
// gives one empty part.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// A trailing line break yields a final empty line.
std::vector<std::string> SplitLines(std::string_view s) { return Split(s, '\n'); }

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string FormatList(const std::vector<std::string>& items) { return "[" + Join(items, " ") + "]"; }

}  // namespace tovik
