#pragma once

#include <fmt/format.h>

#include <string_view>

namespace tovik::log {

enum class Format {
  kStandard,  // "2026/12/15 05:33:02 message" (seconds, no source position)
  kFile,      // "2026/12/15 05:33:02.123456 service.cc:42: message"
};

// Sends every later line to `fd` (not owned) in `format`. The default is
// standard error in the standard format.
void SetOutput(int fd, Format format);
// Back to standard error, standard format.
void ResetOutput();

// Writes one whole line; safe from any thread. Use TOVIK_LOG.
void Write(const char* file, int line, std::string_view message);

}  // namespace tovik::log

#define TOVIK_LOG(...) ::tovik::log::Write(__FILE__, __LINE__, ::fmt::format(__VA_ARGS__))
