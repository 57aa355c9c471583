#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tovik {

// SHA-256 of `data` as 64 lower-case hexadecimal characters.
std::string Sha256Hex(std::string_view data);

// SHA-256 of everything read from `fd` up to end of file, in the same form.
// Fails with the read error (the descriptor stays open either way).
Result<std::string> Sha256HexOfFd(int fd);

}  // namespace tovik
