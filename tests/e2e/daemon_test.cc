#include <gtest/gtest.h>

#include "support/run_binary.h"
#include "support/temp_home.h"

namespace tovik {
namespace {

using testing::RunTovik;

class DaemonCommandTest : public testing::TempHomeTest {};

// Start-up failures end the built binary before it serves or reaches the cloud.
TEST_F(DaemonCommandTest, RefusesToStartWithoutTokenOrAddress) {
  struct Case {
    std::string name, config, message;
  };
  const std::vector<Case> cases = {
      {"not signed in", "", "未登录，请先运行 'tovik setup'"},
      {"no Tailscale address", R"({"auth":{"token":"t"},"logs":{"enabled":true}})",
       "未检测到 Tailscale IP，请确保 Tailscale 正在运行"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.config.empty()) testing::WriteFile(HomePath(".marlu/config.json"), c.config, 0600);
    auto run = RunTovik({"daemon", "extra", "words"});  // positional words are ignored
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("\n" + c.message + "\n"), std::string::npos) << run.err;
  }
  // The log opened for the second case says where it is and nothing more.
  const std::string log = testing::ReadFileOrEmpty(HomePath(".marlu/logs/tovik.log"));
  EXPECT_NE(log.find(" daemon.cc:"), std::string::npos) << log;
  EXPECT_NE(log.find(": [daemon] 日志已启用，路径: " + HomePath(".marlu/logs/tovik.log") + "\n"), std::string::npos);
}

}  // namespace
}  // namespace tovik
