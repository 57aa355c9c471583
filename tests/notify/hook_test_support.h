#pragma once

#include <sstream>
#include <string>

#include "base/json.h"
#include "notify/hook.h"
#include "support/temp_home.h"

namespace tovik::notify::testing {

inline constexpr const char* kBinary = "/usr/local/bin/tovik";

// HOME is a temp dir; the manager runs kBinary and writes warnings to out_.
class HookTest : public tovik::testing::TempHomeTest {
 protected:
  std::string ClaudePath() const { return ClaudeConfigPath(home()); }
  std::string CodexPath() const { return CodexConfigPath(home()); }
  std::string GeminiPath() const { return GeminiConfigPath(home()); }

  // The file parsed as JSON; null when it is missing or not JSON.
  static OrderedJson ReadJson(const std::string& path) {
    auto parsed = ParseOrderedJson(tovik::testing::ReadFileOrEmpty(path));
    return parsed ? *parsed : OrderedJson();
  }

  std::ostringstream out_;
  HookManager manager_{kBinary, &out_};
};

// A hook entry as the tools' files hold it.
inline OrderedJson Entry(const std::string& command, const char* matcher = nullptr) {
  OrderedJson entry = OrderedJson::object();
  if (matcher != nullptr) entry["matcher"] = matcher;
  entry["hooks"] = OrderedJson::array({OrderedJson{{"type", "command"}, {"command", command}}});
  return entry;
}

}  // namespace tovik::notify::testing
