#pragma once

#include <string>

namespace tovik::version {

// Version facts set by the build and handed on by main.
struct Info {
  std::string version;
  std::string commit;
  std::string date;

  // "tovik version <version>"
  std::string String() const;
  // "tovik version <version>\ncommit: <commit>\nbuilt: <date>"
  std::string Verbose() const;
};

// Stores the process-wide facts.
void Set(std::string version, std::string commit, std::string date);
// The stored facts (the build's own until Set is called).
const Info& Get();

}  // namespace tovik::version
