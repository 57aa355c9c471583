/*
 * Exercises the config store against a temporary home directory supplied by TempHomeTest, where
 * Load, Save, Exists, CheckPermission and DeleteConfigDir work on .marlu/config.json. The tests
 * pin down the defaults, how partly filled files are completed, the exact on-disk layout, file and
 * directory modes, and the error message prefixes. AuthQuestionsTest drives the token expiry
 * helpers through a replaceable clock. Its TearDown removes that clock so the tests after it see
 * real time.
 */
#include "config/loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/defaults.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace tovik::config {
namespace {

class ConfigStoreTest : public testing::TempHomeTest {
 protected:
  // Absolute path of the config file inside the test home; tests write raw JSON here to feed Load.
  std::string ConfigFile() const { return HomePath(".marlu/config.json"); }
};

// With no file, Load must return the full defaults and must not create the config directory as a
// side effect, which the last two checks catch.
TEST_F(ConfigStoreTest, MissingFileGivesDefaultsAndWritesNothing) {
  auto c = Load();
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->version, "1.0");
  EXPECT_EQ(c->pc_info.ssh_port, 22);
  EXPECT_TRUE(c->heartbeat.enabled);
  EXPECT_EQ(c->heartbeat.interval, 180);
  EXPECT_TRUE(c->notify.enabled && c->notify.cloud_push && c->notify.local_notification && c->notify.sound_enabled);
  EXPECT_EQ(c->notify.tools, (std::vector<std::string>{"claude", "codex", "gemini"}));
  EXPECT_EQ(c->notify.alerts, (std::vector<std::string>{"idle_prompt"}));
  EXPECT_EQ(c->services.service_name, "marlu");
  EXPECT_TRUE(c->logs.enabled);
  EXPECT_EQ(c->logs.path, HomePath(".marlu/logs/tovik.log"));
  EXPECT_EQ(c->logs.max_size_mb, 10);
  EXPECT_EQ(c->logs.max_backups, 3);
  EXPECT_EQ(c->auth.token_type, "Bearer");
  EXPECT_EQ(*c, DefaultConfig());
  EXPECT_FALSE(Exists());
  EXPECT_FALSE(testing::PathExists(HomePath(".marlu")));
}

// An empty object gets its missing strings, numbers and lists filled from defaults, but every
// switch stays false and token_type stays empty. A missing boolean therefore reads the same as an
// explicit false.
TEST_F(ConfigStoreTest, EmptyObjectIsCompletedButSwitchesStayOff) {
  testing::WriteFile(ConfigFile(), "{}", 0600);
  auto c = Load();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->version, "1.0");
  EXPECT_EQ(c->pc_info.ssh_port, 22);
  EXPECT_EQ(c->heartbeat.interval, 180);
  EXPECT_EQ(c->notify.tools.size(), 3u);
  EXPECT_EQ(c->services.service_name, "marlu");
  EXPECT_EQ(c->logs.max_size_mb, 10);
  EXPECT_FALSE(c->notify.enabled || c->notify.cloud_push || c->notify.local_notification ||
               c->notify.sound_enabled || c->heartbeat.enabled || c->logs.enabled);
  EXPECT_EQ(c->auth.token_type, "");
}

// Both an empty array and null count as absent, so a saved empty list comes back as the default
// list on the next load, while the enabled value given in the file is kept.
TEST_F(ConfigStoreTest, EmptyListsDoNotSurviveAReload) {
  testing::WriteFile(ConfigFile(), R"({"notify":{"enabled":true,"alerts":[],"tools":null}})", 0600);
  auto c = Load();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->notify.alerts, GetDefaultAlerts());
  EXPECT_EQ(c->notify.tools, GetDefaultNotifyTools());
  EXPECT_TRUE(c->notify.enabled);
}

// Timestamps with nanoseconds and offsets that are not whole hours must round-trip exactly,
// keeping the original offset in the formatted text. Save must also leave mode 0600 on the file,
// 0700 on the directory and no leftover .tmp file.
TEST_F(ConfigStoreTest, SaveThenLoadIsEqualToTheNanosecond) {
  Config c = DefaultConfig();
  c.user = {"u1", "a@b.c", "Ann"};
  c.auth.token = "tok";
  c.auth.expires_at = *ParseRFC3339("2026-12-16T10:00:00.123456789+08:00");
  c.auth.refresh_expires_at = *ParseRFC3339("2027-01-15T02:00:00.5-03:30");
  c.pc_info.tmux_sessions = {"main", "dev"};
  c.pc_info.ssh_port = 2022;
  c.notify.enabled = false;
  ASSERT_TRUE(Save(c).has_value());
  EXPECT_EQ(testing::FileMode(ConfigFile()), 0600);
  EXPECT_EQ(testing::FileMode(HomePath(".marlu")), 0700);
  EXPECT_FALSE(testing::PathExists(ConfigFile() + ".tmp"));
  auto loaded = Load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, c);
  EXPECT_EQ(FormatRFC3339(loaded->auth.expires_at), "2026-12-16T10:00:00.123456789+08:00");
}

// Saved text has no trailing newline, writes zero times as the zero RFC 3339 instant, keeps empty
// lists as [], and lists the top-level keys in a fixed order with two-space indentation.
TEST_F(ConfigStoreTest, SavedDefaultsHaveEveryKeyInOrder) {
  ASSERT_TRUE(Save(DefaultConfig()).has_value());
  const std::string text = testing::ReadFileOrEmpty(ConfigFile());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find("\"tmux_sessions\": [],"), std::string::npos) << text;
  EXPECT_NE(text.find("\"last_seen\": \"0001-01-01T00:00:00Z\""), std::string::npos);
  EXPECT_NE(text.find("\"expires_at\": \"0001-01-01T00:00:00Z\""), std::string::npos);
  const std::vector<std::string> keys = {"\"version\"", "\"user\"",   "\"auth\"",     "\"pc_info\"",
                                         "\"heartbeat\"", "\"notify\"", "\"services\"", "\"logs\""};
  // Each key must be found after the previous one; last starts at 0 and "version" sits at offset
  // 4, so the first comparison holds.
  size_t last = 0;
  for (const auto& key : keys) {
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  // The 22 characters are the opening brace, a newline, two spaces and the version line with its
  // comma and newline.
  EXPECT_EQ(text.substr(0, 22), "{\n  \"version\": \"1.0\",\n");
}

// Load keeps only known fields, so a load-then-save pass drops both an unknown top-level key and
// an unknown key nested in user.
TEST_F(ConfigStoreTest, UnknownKeysAreDroppedOnSave) {
  testing::WriteFile(ConfigFile(), R"({"extra":1,"user":{"id":"x","nick":"y"}})", 0600);
  auto c = Load();
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(Save(*c).has_value());
  const std::string text = testing::ReadFileOrEmpty(ConfigFile());
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("nick"), std::string::npos);
}

// Each case breaks differently: invalid syntax, a string or a fraction where an integer port is
// expected, an unparseable time, a string for a boolean, a number in a string list, and an array
// at the top level. All must fail with the same parse-error prefix.
TEST_F(ConfigStoreTest, BadContentFailsToParse) {
  const std::vector<std::string> cases = {
      "{not json",
      R"({"pc_info":{"ssh_port":"22"}})",
      R"({"pc_info":{"ssh_port":22.5}})",
      R"({"auth":{"expires_at":"tomorrow"}})",
      R"({"notify":{"enabled":"yes"}})",
      R"({"notify":{"tools":[1]}})",
      R"([])",
  };
  for (const auto& content : cases) {
    SCOPED_TRACE(content);
    testing::WriteFile(ConfigFile(), content, 0600);
    auto c = Load();
    ASSERT_FALSE(c.has_value());
    // rfind starting at position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(c.error().message().rfind("解析配置文件失败: ", 0), 0u) << c.error().message();
  }
}

// CheckPermission reports a wrong mode in octal, but Load repairs the mode instead of failing,
// after which the check passes.
TEST_F(ConfigStoreTest, WrongModeIsRepairedOnLoad) {
  testing::WriteFile(ConfigFile(), "{}", 0644);
  EXPECT_EQ(CheckPermission().error().message(), "配置文件权限不正确: 644（应为 600）");
  ASSERT_TRUE(Load().has_value());
  EXPECT_EQ(testing::FileMode(ConfigFile()), 0600);
  EXPECT_TRUE(CheckPermission().has_value());
}

// A file created earlier with a looser mode must come out as 0600 once Save replaces it.
TEST_F(ConfigStoreTest, SaveCorrectsAnEarlierFileMode) {
  testing::WriteFile(ConfigFile(), "{}", 0640);
  ASSERT_TRUE(Save(DefaultConfig()).has_value());
  EXPECT_EQ(testing::FileMode(ConfigFile()), 0600);
}

// A plain file where the config directory belongs makes Save fail with a message naming that path.
TEST_F(ConfigStoreTest, ConfigDirThatIsAFileFailsSave) {
  testing::WriteFile(HomePath(".marlu"), "not a dir");
  auto saved = Save(DefaultConfig());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "配置路径 " + HomePath(".marlu") + " 不是目录");
}

TEST_F(ConfigStoreTest, FailedRenameLeavesThePreviousFile) {
  // A directory in the file's place makes the rename fail.
  std::filesystem::create_directories(ConfigFile() + "/occupied");
  // Save must report the failure with its save prefix, remove its temporary file and leave the
  // occupying directory untouched.
  auto saved = Save(DefaultConfig());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message().rfind("保存配置文件失败: ", 0), 0u) << saved.error().message();
  EXPECT_FALSE(testing::PathExists(ConfigFile() + ".tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(ConfigFile() + "/occupied"));
}

// Deleting a config directory that does not exist succeeds, and deleting a populated one also
// removes the log file inside it.
TEST_F(ConfigStoreTest, DeleteConfigDir) {
  EXPECT_TRUE(DeleteConfigDir().has_value());
  ASSERT_TRUE(Save(DefaultConfig()).has_value());
  testing::WriteFile(HomePath(".marlu/logs/tovik.log"), "x");
  EXPECT_TRUE(DeleteConfigDir().has_value());
  EXPECT_FALSE(testing::PathExists(HomePath(".marlu")));
}

// An empty username in the file is replaced with the current account name from the platform layer.
TEST_F(ConfigStoreTest, EmptyUsernameIsCompletedFromTheAccount) {
  testing::WriteFile(ConfigFile(), R"({"pc_info":{"username":""}})", 0600);
  EXPECT_EQ(Load()->pc_info.username, platform::GetAccountName());
}

class AuthQuestionsTest : public ::testing::Test {
 protected:
  // Clearing the clock hook after each test restores the real clock for every later test.
  void TearDown() override { SetClockForTesting(nullptr); }
  // The lambda captures t by value, so the fixed time stays valid after SetNow returns.
  void SetNow(const Time& t) {
    SetClockForTesting([t] { return t; });
  }
};

// NeedsRefresh turns true within 24 hours of expiry. One second more than 24 hours before, it is
// false; at 23h59m before, it is true; after expiry, both it and IsExpired are true.
TEST_F(AuthQuestionsTest, ExpiryAndRefreshWindow) {
  using namespace std::chrono;
  const Time expiry = *ParseRFC3339("2026-12-20T00:00:00Z");
  AuthInfo auth{.token = "t", .refresh_token = "r", .expires_at = expiry};

  SetNow(expiry.Add(-(hours(24) + seconds(1))));
  EXPECT_FALSE(auth.NeedsRefresh());
  EXPECT_FALSE(auth.IsExpired());
  SetNow(expiry.Add(-(hours(23) + minutes(59))));
  EXPECT_TRUE(auth.NeedsRefresh());
  SetNow(expiry.Add(seconds(1)));
  EXPECT_TRUE(auth.IsExpired());
  EXPECT_TRUE(auth.NeedsRefresh());

  EXPECT_FALSE(auth.IsRefreshExpired());  // zero refresh expiry: none known
  // With now one second past refresh_expires_at, the refresh is expired, and an empty refresh
  // token is also treated as expired.
  auth.refresh_expires_at = expiry;
  EXPECT_TRUE(auth.IsRefreshExpired());
  auth.refresh_token.clear();
  EXPECT_TRUE(auth.IsRefreshExpired());

  // A default AuthInfo is expired yet needs no refresh, and a token with a zero expiry is expired.
  AuthInfo empty;
  EXPECT_TRUE(empty.IsExpired());
  EXPECT_FALSE(empty.NeedsRefresh());
  AuthInfo zero_expiry{.token = "t"};
  EXPECT_TRUE(zero_expiry.IsExpired());
}

}  // namespace
}  // namespace tovik::config
