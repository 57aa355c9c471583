/*
 * Tests how NewManagerFor chooses a service manager from the platform name and from whether
 * systemctl can be found. It also tests that ExecutablePath names the running test binary by an
 * absolute, executable path.
 */
#include "service/manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "service/cron.h"
#include "service/launchd.h"
#include "service/systemd.h"
#include "support/temp_home.h"

namespace tovik::service {
namespace {

class NewManagerTest : public testing::TempHomeTest {
 protected:
  // After IsolatePath, whether systemctl is found depends only on the bin directory, which each
  // case fills or empties.
  NewManagerTest() { IsolatePath(); }
};

TEST_F(NewManagerTest, PicksTheManagerForThePlatform) {
  struct Case {
    std::string platform;
    bool systemctl;
    std::string name;  // empty: no manager
  };
  // WSL always gets the cron manager, even with systemctl present. Linux uses systemd only when
  // systemctl is found. darwin uses launchd regardless. freebsd gets a null manager.
  const std::vector<Case> cases = {
      {"wsl", true, "tovik-cron"},    {"wsl", false, "tovik-cron"},         {"linux", true, "tovik"},
      {"linux", false, "tovik-cron"}, {"darwin", false, "com.marlu.tovik"}, {"freebsd", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform + (c.systemctl ? " with systemctl" : " without systemctl"));
    std::remove((bin_dir() + "/systemctl").c_str());
    if (c.systemctl) FakeProgram("systemctl");
    platform::Info info;
    info.platform = c.platform;
    auto manager = NewManagerFor(info, "/usr/bin/tovik");
    if (c.name.empty()) {
      EXPECT_EQ(manager, nullptr);
      continue;
    }
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetName(), c.name);
  }
  FakeProgram("systemctl");
  platform::Info wsl;
  wsl.platform = "wsl";
  auto cron = NewManagerFor(wsl, "/usr/bin/tovik");
  ASSERT_NE(dynamic_cast<CronManager*>(cron.get()), nullptr);
  // The cron entry starts the given binary with the daemon argument at reboot.
  EXPECT_EQ(dynamic_cast<CronManager*>(cron.get())->cronEntry(), "@reboot /usr/bin/tovik daemon");
}

TEST(ExecutablePathTest, NamesThisProgramAbsolutely) {
  auto path = ExecutablePath();
  ASSERT_TRUE(path.has_value()) << path.error().message();
  ASSERT_FALSE(path->empty());
  EXPECT_EQ(path->front(), '/');
  EXPECT_EQ(access(path->c_str(), X_OK), 0);
  // The path must name this test binary itself, not the shell or loader that started it.
  EXPECT_NE(path->find("test_service"), std::string::npos);
}

}  // namespace
}  // namespace tovik::service
