#pragma once

#include <iosfwd>
#include <stop_token>
#include <string>

#include "api/client.h"
#include "auth/oauth.h"
#include "base/error.h"
#include "cmd/line_reader.h"
#include "config/config.h"
#include "service/manager.h"

namespace tovik::cmd {

struct SetupOptions {
  bool force = false;  // start from a fresh configuration, no resume question
};

// What the wizard and its steps work with; production fills it from the
// build and the running process, tests with fakes.
struct SetupContext {
  std::ostream& out;                    // every printed line
  std::string executable_path;          // absolute; "" when the system cannot tell
  api::ClientSettings cloud;            // base_url is the cloud origin
  auth::FlowOptions login;              // browser login; prompts go to `out` when unset
  service::ManagerFactory new_manager = service::NewManager;
  std::stop_token stop;                 // never requested by the command itself
};

// The wizard: six steps in order, each skipping itself when it has nothing
// left to do. The configuration is saved only when a step fails (that step's
// error is returned) and at the end ("保存配置失败: ..." when that save fails).
Result<void> runSetup(const SetupOptions& options, std::istream& in, const SetupContext& ctx);

// The stored configuration, or the defaults when there is none or it cannot
// be read or parsed (silently).
config::Config loadOrCreateConfig();

// True when a token is stored: an earlier run got at least past the login.
bool needsResume(const config::Config& config);

// Asks whether to keep the stored state. On no, resets `config` to the
// defaults in memory and returns false.
bool resumePrompt(config::Config& config, LineReader& reader, std::ostream& out);

}  // namespace tovik::cmd
