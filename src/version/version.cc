/*
 * Holds one process-wide Info, built from the build's macros on first use; Set replaces it whole
 * and Get returns a reference to it.
 */
#include "version/version.h"

#include <fmt/format.h>

#include "build_info.h"

namespace tovik::version {
namespace {

Info& Stored() {
  static Info info{TOVIK_BUILD_VERSION, TOVIK_BUILD_COMMIT, TOVIK_BUILD_DATE};
  return info;
}

}  // namespace

std::string Info::String() const { return fmt::format("tovik version {}", version); }

std::string Info::Verbose() const {
  return fmt::format("tovik version {}\ncommit: {}\nbuilt: {}", version, commit, date);
}

void Set(std::string version, std::string commit, std::string date) {
  // References already returned by Get see the new values.
  Stored() = Info{std::move(version), std::move(commit), std::move(date)};
}

const Info& Get() { return Stored(); }

}  // namespace tovik::version
