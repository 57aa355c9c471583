#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// White space as the C locale knows it: space, \t, \n, \v, \f, \r.
std::string_view TrimSpace(std::string_view s);
// Removes every leading and trailing occurrence of any character in `cutset`.
std::string_view Trim(std::string_view s, std::string_view cutset);
std::vector<std::string> Split(std::string_view s, char sep);
std::vector<std::string> SplitLines(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ToLower(std::string_view s);
bool Contains(std::string_view s, std::string_view part);
// A list as "[a b c]", the way error and status texts show lists.
std::string FormatList(const std::vector<std::string>& items);

}  // namespace tovik
