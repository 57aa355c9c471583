#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tovik {

// Decodes standard Base64 (RFC 4648 alphabet with '+' and '/', '=' padding
// required). Any other byte, white space included, is rejected: the error
// reads "illegal base64 data at input byte N" with N the zero-based offset.
Result<std::string> DecodeBase64(std::string_view text);

// Standard Base64 with padding.
std::string EncodeBase64(std::string_view data);

}  // namespace tovik
