/*
 * Exercises the mosh Installer against fake programs in a temporary home, checking the commands it
 * runs, the progress lines it writes and the errors it returns. Install detects a package manager,
 * refreshes its package list for some managers, installs mosh through sudo or bash, then verifies
 * by querying mosh and mosh-server with --version. Each step is checked through the Calls log of
 * the fake it invoked and through the text captured in out_. A failed step must stop every later
 * one. The free functions parseVersion, isValidVersion, detectPackageManager, runPackageUpdate and
 * installMoshPackage are also tested directly.
 */
#include "mosh/installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "support/temp_home.h"

namespace tovik::mosh {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using CallList = std::vector<std::vector<std::string>>;

constexpr const char* kMoshVersion = "mosh 1.4.0 [build mosh 1.4.0]\nCopyright 2012 Keith Winstein";
// Its third whitespace token "1.4.0)" is the first one parseVersion accepts, so every expected
// server version keeps the parenthesis.
constexpr const char* kServerVersion = "mosh-server (mosh 1.4.0) [build mosh 1.4.0]";

class InstallerTest : public testing::TempHomeTest {
 protected:
  // Runs in the constructor so every test starts from it; the first test relies on no mosh being
  // found when nothing is faked.
  InstallerTest() { IsolatePath(); }

  // Both flags default to true; clearing one lets a case fake only one side of the installation.
  void FakeMosh(bool client = true, bool server = true) {
    if (client) FakeProgram("mosh", kMoshVersion);
    if (server) FakeProgram("mosh-server", kServerVersion);
  }

  // Binds a fresh Installer to out_ so every progress line lands in the captured stream; table
  // cases clear out_ between runs.
  Result<void> Install() {
    Installer installer(out_);
    return installer.Install();
  }

  std::ostringstream out_;
};

TEST_F(InstallerTest, CheckInstallationWithNeitherProgram) {
  // With no fakes, both installed flags are false and both versions empty, so the result equals a
  // default InstallInfo.
  EXPECT_EQ(Installer().CheckInstallation(), InstallInfo{});
}

TEST_F(InstallerTest, CheckInstallationParsesBothVersions) {
  FakeMosh();
  InstallInfo info = Installer().CheckInstallation();
  EXPECT_TRUE(info.client_installed);
  EXPECT_TRUE(info.server_installed);
  EXPECT_EQ(info.client_version, "1.4.0");
  // Punctuation around the token stays, as the server prints it.
  EXPECT_EQ(info.server_version, "1.4.0)");
  // Each program is queried exactly once, with --version as its only argument.
  EXPECT_THAT(Calls("mosh"), ElementsAre(ElementsAre("--version")));
  EXPECT_THAT(Calls("mosh-server"), ElementsAre(ElementsAre("--version")));
}

TEST_F(InstallerTest, FailedVersionQueryKeepsInstalledFlag) {
  // Exit status 1 discards the output even though "mosh 1.4.0" would parse, yet the program still
  // counts as installed.
  FakeProgram("mosh", "mosh 1.4.0", 1);
  FakeProgram("mosh-server", kServerVersion);
  InstallInfo info = Installer().CheckInstallation();
  EXPECT_TRUE(info.client_installed);
  EXPECT_EQ(info.client_version, "");
  EXPECT_EQ(info.server_version, "1.4.0)");
}

TEST_F(InstallerTest, VersionQueryEndsWithTheContext) {
  FakeScript("mosh-server", "exec /bin/sleep 30\n");
  // The fake sleeps 30 seconds; the 50 ms context ends the query, leaving the server marked
  // installed with an empty version instead of blocking the test.
  InstallInfo info = Installer().CheckInstallationWithContext(Context::WithTimeout(std::chrono::milliseconds(50)));
  EXPECT_TRUE(info.server_installed);
  EXPECT_EQ(info.server_version, "");
}

TEST_F(InstallerTest, ToJsonKeysInOrder) {
  InstallInfo info{
      .client_installed = true, .server_installed = true, .client_version = "1.4.0", .server_version = "1.3.2"};
  // Keys come out in the struct's field order, not sorted.
  EXPECT_EQ(DumpCompact(ToJson(info)),
            R"({"client_installed":true,"server_installed":true,"client_version":"1.4.0","server_version":"1.3.2"})");
}

TEST_F(InstallerTest, InstallRunsEachManagersCommands) {
  struct Case {
    std::string manager;
    CallList sudo;
    CallList bash;
    std::string refresh_lines;
  };
  // apt runs through bash -c with sudo inside the command string, the others through sudo
  // directly; only pacman, zypper and apk refresh first, and only they add the two refresh lines.
  const std::vector<Case> cases = {
      {"dnf", {{"dnf", "install", "-y", "mosh"}}, {}, ""},
      {"apt", {}, {{"-c", "sudo apt update && sudo apt install -y mosh"}}, ""},
      {"yum", {{"yum", "install", "-y", "mosh"}}, {}, ""},
      {"pacman",
       {{"pacman", "-Sy", "--noconfirm"}, {"pacman", "-S", "--noconfirm", "mosh"}},
       {},
       "正在更新 pacman 软件包列表...\npacman 软件包列表更新完成\n"},
      {"zypper",
       {{"zypper", "refresh"}, {"zypper", "install", "-y", "mosh"}},
       {},
       "正在更新 zypper 软件包列表...\nzypper 软件包列表更新完成\n"},
      {"apk",
       {{"apk", "update"}, {"apk", "add", "--no-cache", "mosh"}},
       {},
       "正在更新 apk 软件包列表...\napk 软件包列表更新完成\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manager);
    // A fresh fake dir per case: only this manager is present.
    for (const char* name : {"dnf", "apt", "yum", "pacman", "zypper", "apk", "sudo", "bash"}) {
      // Deleting the .calls logs too keeps Calls from reporting invocations made in an earlier
      // case.
      std::remove((bin_dir() + "/" + name).c_str());
      std::remove((bin_dir() + "/" + name + ".calls").c_str());
    }
    FakeProgram(c.manager);
    FakeProgram("sudo");
    FakeProgram("bash");
    FakeMosh();
    out_.str("");

    ASSERT_TRUE(Install());
    EXPECT_EQ(Calls("sudo"), c.sudo);
    EXPECT_EQ(Calls("bash"), c.bash);
    // The manager is never invoked without sudo or bash in front of it.
    EXPECT_THAT(Calls(c.manager), IsEmpty());
    // Output order: detection, optional refresh lines, install line, verification line, then the
    // success line with the server version first and the client second.
    EXPECT_EQ(out_.str(), "检测到包管理器：" + c.manager + "\n" + c.refresh_lines + "正在通过 " + c.manager +
                              " 安装 mosh...\n正在验证 mosh 安装...\nmosh 安装成功 — 服务端: 1.4.0), 客户端: 1.4.0\n");
  }
}

TEST_F(InstallerTest, DnfWinsOverApt) {
  FakeProgram("apt");
  FakeProgram("dnf");
  // Both are present; dnf is preferred whatever order the fakes were created in.
  EXPECT_EQ(detectPackageManager(), "dnf");
}

TEST_F(InstallerTest, NoManagerRunsNothing) {
  FakeProgram("sudo");
  FakeProgram("bash");
  EXPECT_EQ(detectPackageManager(), "");
  // Install fails before writing any output or calling sudo or bash.
  auto r = Install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "未检测到支持的包管理器（需要 apt/dnf/yum/pacman/zypper/apk 之一）");
  EXPECT_EQ(out_.str(), "");
  EXPECT_THAT(Calls("sudo"), IsEmpty());
  EXPECT_THAT(Calls("bash"), IsEmpty());
}

TEST_F(InstallerTest, FailedRefreshStopsBeforeInstall) {
  FakeProgram("zypper");
  // Fakes sudo exiting with status 4 and printing a message; the expected errors carry only the
  // exit status, never that message.
  FakeProgram("sudo", "", 4, "repository unreachable");
  auto r = Install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "更新软件包列表失败：exit status 4");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), "exit status 4");
  // Only the refresh ran: a failed refresh must not reach the install call.
  EXPECT_THAT(Calls("sudo"), ElementsAre(ElementsAre("zypper", "refresh")));
  EXPECT_EQ(out_.str(), "检测到包管理器：zypper\n正在更新 zypper 软件包列表...\n");
}

TEST_F(InstallerTest, FailedInstallIsNotVerified) {
  FakeProgram("apt");
  // apt installs through bash, so bash exiting with 100 fails the install step.
  FakeProgram("bash", "", 100, "E: Unable to locate package mosh");
  FakeMosh();
  auto r = Install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "安装 mosh 失败：exit status 100");
  EXPECT_EQ(out_.str(), "检测到包管理器：apt\n正在通过 apt 安装 mosh...\n");
  // Verification is skipped after a failed install, so mosh-server is never queried.
  EXPECT_THAT(Calls("mosh-server"), IsEmpty());
}

TEST_F(InstallerTest, VerificationOutcomes) {
  struct Case {
    std::string name;
    bool client;
    bool server;
    bool server_query_ok;
    bool ok;
    std::string tail;  // output after the verification line, or the error
  };
  // A missing server fails verification with a two-line error and no further output; a missing
  // client only adds a warning and a success line with the server version alone; a failed server
  // query still succeeds with an empty server version.
  const std::vector<Case> cases = {
      {"server missing", true, false, true, false,
       "mosh 安装验证失败：mosh-server 未在 PATH 中\n请检查包管理器是否正确安装"},
      {"client missing", false, true, true, true,
       "警告: mosh 客户端未安装，仅服务端可用（不影响使用）\nmosh 安装成功 — 服务端: 1.4.0)\n"},
      {"server query fails", true, true, false, true, "mosh 安装成功 — 服务端: , 客户端: 1.4.0\n"},
  };
  // Set up once for all cases; only the mosh fakes change between them.
  FakeProgram("dnf");
  FakeProgram("sudo");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((bin_dir() + "/mosh").c_str());
    std::remove((bin_dir() + "/mosh-server").c_str());
    if (c.client) FakeProgram("mosh", kMoshVersion);
    if (c.server) FakeProgram("mosh-server", kServerVersion, c.server_query_ok ? 0 : 1);
    out_.str("");

    auto r = Install();
    const std::string head = "检测到包管理器：dnf\n正在通过 dnf 安装 mosh...\n正在验证 mosh 安装...\n";
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(out_.str(), head + c.tail);
    } else {
      EXPECT_EQ(r.error().message(), c.tail);
      EXPECT_EQ(out_.str(), head);
    }
  }
}

TEST_F(InstallerTest, VerificationHasItsOwnLimit) {
  FakeProgram("dnf");
  FakeProgram("sudo");
  FakeProgram("mosh", kMoshVersion);
  FakeScript("mosh-server", "exec /bin/sleep 30\n");
  // The second argument limits the verification queries; at 50 ms the sleeping mosh-server yields
  // an empty server version without failing the install.
  Installer installer(out_, std::chrono::milliseconds(50));
  ASSERT_TRUE(installer.Install());
  EXPECT_THAT(out_.str(), ::testing::EndsWith("mosh 安装成功 — 服务端: , 客户端: 1.4.0\n"));
}

TEST_F(InstallerTest, UnsupportedWordRunsNothing) {
  FakeProgram("sudo");
  // dnf and apt are rejected by runPackageUpdate like an unknown or empty word, matching that
  // Install refreshes only for pacman, zypper and apk.
  for (const std::string word : {"dnf", "apt", "brew", ""}) {
    SCOPED_TRACE(word);
    auto refresh = runPackageUpdate(word);
    ASSERT_FALSE(refresh.ok());
    EXPECT_EQ(refresh.error->message(), "不支持的包管理器: " + word);
  }
  auto install = installMoshPackage("brew");
  ASSERT_FALSE(install.ok());
  EXPECT_EQ(install.error->message(), "不支持的包管理器: brew");
  // Every rejection happens before sudo is called.
  EXPECT_THAT(Calls("sudo"), IsEmpty());
}

TEST(ParseVersionTest, Table) {
  struct Case {
    std::string output;
    std::string want;
  };
  // Only the first line is used, split on spaces and tabs; the first token isValidVersion accepts
  // wins ("1." is skipped for "2.5", the 23-byte token for "1.4"), and with no such token the
  // trimmed line itself is returned.
  const std::vector<Case> cases = {
      {"", ""},
      {"mosh 1.4.0 [build mosh 1.4.0]\nsecond 9.9", "1.4.0"},
      {"mosh-server (mosh 1.3.2) [build mosh 1.3.2]", "1.3.2)"},
      {"  no version here  \n1.2.3", "no version here"},
      {"tool 1. 2.5", "2.5"},
      {"tool 1.2.3.4.5.6.7.8.9.10.11 1.4", "1.4"},
      {"tool\t\t1.4.0-rc1\n", "1.4.0-rc1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(parseVersion(c.output), c.want);
  }
}

TEST(IsValidVersionTest, Bounds) {
  EXPECT_TRUE(isValidVersion("1.4"));
  EXPECT_FALSE(isValidVersion("1."));
  EXPECT_FALSE(isValidVersion("1234"));
  // 20 bytes is the longest accepted length; one more byte is rejected.
  EXPECT_TRUE(isValidVersion("1.234567890123456789"));    // 20 bytes
  EXPECT_FALSE(isValidVersion("1.2345678901234567890"));  // 21 bytes
}

}  // namespace
}  // namespace tovik::mosh
