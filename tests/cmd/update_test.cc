/*
 * Tests the update command. It looks up a release from the vendor cloud or GitHub, downloads the
 * binary beside the executable as <exe>.new, checks its SHA-256 against the release's checksum
 * file and swaps it in, with <exe>.old as the backup. Two FakeCloud servers stand in for the
 * sources, and their request counts show which endpoints were used. The fixture copies /bin/true
 * into a temporary directory as the executable, so a replacement can be proven by running it.
 * Restarts are counted by CountingManager. Each failure case checks that the old executable stays
 * in place with no leftover files.
 */
#include "cmd/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/sha256.h"
#include "platform/exec.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace tovik::cmd {
namespace {

using testing::FakeCloud;
using testing::FakeResponse;
using ::testing::HasSubstr;
using testing::JsonResponse;
using ::testing::StartsWith;

constexpr const char* kLatest = "/api/cli/releases/latest";
constexpr const char* kBinaryPath = "/download/tovik-linux-amd64";
constexpr const char* kSumsPath = "/download/checksums.txt";
const std::string kNewBinary = "#!/bin/sh\necho tovik v1.2.0\n";

// A service manager that counts restarts.
class CountingManager : public service::Manager {
 public:
  explicit CountingManager(int* restarts) : restarts_(restarts) {}
  std::string GetName() const override { return "tovik"; }
  Result<void> Install() override { return Ok(); }
  bool IsInstalled() const override { return true; }
  // Restart only increments the fixture's counter through the pointer; the counter lives in the
  // fixture, so it outlives every manager.
  Result<void> Restart() override {
    ++*restarts_;
    return Ok();
  }
  Result<void> Start() override { return Ok(); }
  Result<service::ServiceStatus> Status() const override { return service::ServiceStatus{}; }
  Result<void> Stop() override { return Ok(); }
  Result<void> Uninstall() override { return Ok(); }

 private:
  int* restarts_;
};

class UpdateTest : public testing::TempHomeTest {
 protected:
  UpdateTest() {
    IsolatePath();  // no real pgrep, systemctl or launchctl
    exe_ = dir_.Join("tovik");
    // A real executable whose original bytes can be compared later and whose path the new script
    // replaces.
    std::filesystem::copy_file("/bin/true", exe_);
    old_content_ = testing::ReadFileOrEmpty(exe_);
    env_.current_version = "v1.0.0";
    env_.executable = exe_;
    env_.sources.nimbara_origin = nimbara_.url();
    env_.sources.github_api_origin = github_.url();
    // os and arch choose the asset, here linux/amd64, which matches the file names served below.
    env_.sources.os = "linux";
    env_.sources.arch = "amd64";
    // Every manager made shares restarts_, so a test reads the total after Run.
    env_.new_manager = [this](const std::string&) { return std::make_unique<CountingManager>(&restarts_); };
  }

  // The vendor cloud publishes `version` with the binary and a checksum file.
  void ServeNimbara(const std::string& version, const std::string& sums) {
    Json file = {{"name", "tovik-linux-amd64"}, {"platform", "linux"},         {"arch", "amd64"},
                 {"size", kNewBinary.size()},   {"download_url", kBinaryPath}, {"checksum_url", kSumsPath}};
    nimbara_.On("GET", kLatest, JsonResponse(200, Json{{"version", version}, {"files", Json::array({file})}}));
    nimbara_.On("GET", kBinaryPath,
                FakeResponse{.status = 200, .body = kNewBinary, .content_type = "application/octet-stream"});
    nimbara_.On("GET", kSumsPath, FakeResponse{.status = 200, .body = sums, .content_type = "text/plain"});
  }
  // Uses the two-space hash-then-name layout of sha256sum output.
  static std::string GoodSums() { return Sha256Hex(kNewBinary) + "  tovik-linux-amd64\n"; }

  // GitHub publishes `tag`, with a checksum asset only when asked.
  void ServeGitHub(const std::string& path, const std::string& tag, bool with_sums) {
    // path selects whether the latest release or a tagged one is served.
    Json assets =
        Json::array({Json{{"name", "tovik-linux-amd64"}, {"browser_download_url", github_.url() + "/dl/bin"}}});
    if (with_sums) assets.push_back({{"name", "checksums.txt"}, {"browser_download_url", github_.url() + "/dl/sums"}});
    github_.On("GET", path, JsonResponse(200, Json{{"tag_name", tag}, {"assets", assets}}));
    github_.On("GET", "/dl/bin",
               FakeResponse{.status = 200, .body = kNewBinary, .content_type = "application/octet-stream"});
    // The checksum route is always registered, but the update can only reach it through a listed
    // asset.
    github_.On("GET", "/dl/sums", FakeResponse{.status = 200, .body = GoodSums(), .content_type = "text/plain"});
  }

  Result<void> Run(const UpdateOptions& options) {
    // Clears output from earlier runs in the same test.
    out_.str("");
    return runUpdate(options, env_, Streams{in_, out_, err_});
  }

  // The executable is untouched and nothing is left beside it.
  void ExpectUnchanged() {
    EXPECT_EQ(testing::ReadFileOrEmpty(exe_), old_content_);
    EXPECT_FALSE(testing::PathExists(exe_ + ".new"));
    EXPECT_FALSE(testing::PathExists(exe_ + ".old"));
  }

  testing::TempDir dir_;
  std::string exe_;
  std::string old_content_;
  FakeCloud nimbara_;
  FakeCloud github_;
  UpdateEnv env_;
  int restarts_ = 0;
  std::istringstream in_;
  std::ostringstream out_, err_;
};

TEST_F(UpdateTest, InstallsAVerifiedRelease) {
  ServeNimbara("v1.2.0", GoodSums());
  auto r = Run({});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(out_.str(),
            "当前版本: v1.0.0\n正在检查更新...\n最新版本: v1.2.0\n发现新版本: v1.0.0 → v1.2.0\n正在下载...\n"
            "✓ 下载完成 (0.0 MB)\n正在校验文件完整性...\n✓ 校验通过\n正在更新...\n✓ 更新成功\n");
  EXPECT_EQ(testing::ReadFileOrEmpty(exe_), kNewBinary);
  EXPECT_EQ(testing::FileMode(exe_), 0755);
  EXPECT_FALSE(testing::PathExists(exe_ + ".new"));
  EXPECT_FALSE(testing::PathExists(exe_ + ".old"));
  // No pgrep is on the isolated path, so no running daemon is found and no restart happens.
  EXPECT_EQ(restarts_, 0);
  auto run = platform::Run({.name = exe_});
  EXPECT_TRUE(run.ok());
  // Running the swapped-in script proves the new bytes are in place and executable; its output is
  // compared without the trailing newline.
  EXPECT_EQ(run.result.stdout_text, "tovik v1.2.0");
  // A working vendor cloud means GitHub is never contacted.
  EXPECT_EQ(github_.Requests().size(), 0u);
}

TEST_F(UpdateTest, RestartsARunningDaemon) {
  ServeNimbara("v1.2.0", GoodSums());
  // A fake pgrep that prints a PID makes the daemon look running, which triggers exactly one
  // Restart.
  FakeProgram("pgrep", "4242");
  ASSERT_TRUE(Run({}));
  EXPECT_THAT(out_.str(),
              ::testing::EndsWith("✓ 更新成功\n检测到 daemon 正在运行，正在自动重启...\n✓ daemon 已自动重启\n"));
  EXPECT_EQ(restarts_, 1);
}

TEST_F(UpdateTest, VersionComparisons) {
  struct Case {
    std::string name;
    std::string current;
    bool check;
    std::string tail;  // output after "最新版本: v1.2.0\n"
    bool downloads;
  };
  // Versions are compared as strings, not by number, so "1.2.0" differs from "v1.2.0" and "v9.0.0"
  // is still offered the older v1.2.0. Equal strings stop at the up-to-date message, check stops
  // before the download, and "dev" with check off goes on to download.
  const std::vector<Case> cases = {
      {"same version", "v1.2.0", false, "已是最新版本 (v1.2.0)\n", false},
      {"check only", "v1.0.0", true, "发现新版本: v1.0.0 → v1.2.0\n", false},
      {"same number without v", "1.2.0", true, "发现新版本: 1.2.0 → v1.2.0\n", false},
      {"older tag counts as new", "v9.0.0", true, "发现新版本: v9.0.0 → v1.2.0\n", false},
      {"dev always updates", "dev", false, "发现新版本: dev → v1.2.0\n正在下载...\n", true},
  };
  ServeNimbara("v1.2.0", GoodSums());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.current_version = c.current;
    // The fake server's counters run across the whole loop, so downloads are measured as a
    // difference.
    const size_t before = nimbara_.Count("GET", kBinaryPath);
    UpdateOptions options;
    options.check = c.check;
    ASSERT_TRUE(Run(options));
    EXPECT_THAT(out_.str(), StartsWith("当前版本: " + c.current + "\n正在检查更新...\n最新版本: v1.2.0\n" + c.tail));
    EXPECT_EQ(nimbara_.Count("GET", kBinaryPath) - before, c.downloads ? 1u : 0u);
  }
}

TEST_F(UpdateTest, RejectsAnUnknownSource) {
  // Source names are matched exactly, so wrong case, an empty name and a trailing space are all
  // rejected.
  for (const std::string source : {"GitHub", "", "nimbara "}) {
    SCOPED_TRACE(source);
    UpdateOptions options;
    options.source = source;
    auto r = Run(options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "无效下载源: " + source + "（可选: nimbara, github）");
    // The source is checked after the current version is printed and before any request is made.
    EXPECT_EQ(out_.str(), "当前版本: v1.0.0\n");
  }
  EXPECT_EQ(nimbara_.Requests().size() + github_.Requests().size(), 0u);
}

TEST_F(UpdateTest, FallsBackToGitHubForTheRequestedTag) {
  // The vendor's 503 becomes a warning and the lookup moves to GitHub, which uses the tag endpoint
  // because a version was requested.
  nimbara_.On("GET", kLatest, FakeResponse{.status = 503, .body = "busy"});
  ServeGitHub("/repos/korlund/tovik/releases/tags/v1.1.0", "v1.1.0", true);
  UpdateOptions options;
  options.version = "v1.1.0";
  options.check = true;
  ASSERT_TRUE(Run(options));
  EXPECT_EQ(out_.str(),
            "当前版本: v1.0.0\n正在检查更新...\n警告: 从 nimbara 获取版本信息失败: nimbara API 返回错误: 503 Service "
            "Unavailable\n尝试从 GitHub 获取...\n最新版本: v1.1.0\n发现新版本: v1.0.0 → v1.1.0\n");
  // The vendor cloud is asked for its latest release even with a tag.
  EXPECT_EQ(nimbara_.Count("GET", kLatest), 1u);
}

TEST_F(UpdateTest, FallbackNamesTheMissingPlatform) {
  // The only file is for arm64, so no asset matches linux/amd64 and the warning names the missing
  // pair.
  nimbara_.On(
      "GET", kLatest,
      JsonResponse(
          200, Json{{"version", "v1.2.0"},
                    {"files", Json::array({Json{{"platform", "linux"}, {"arch", "arm64"}, {"download_url", "/x"}}})}}));
  ServeGitHub("/repos/korlund/tovik/releases/latest", "v1.2.0", true);
  ASSERT_TRUE(Run({}));
  EXPECT_THAT(out_.str(), HasSubstr("警告: 从 nimbara 获取版本信息失败: 未找到对应平台的下载资源 (linux/amd64)\n"
                                    "尝试从 GitHub 获取...\n最新版本: v1.2.0\n"));
  EXPECT_EQ(testing::ReadFileOrEmpty(exe_), kNewBinary);
}

TEST_F(UpdateTest, ReleaseLookupFailures) {
  struct Case {
    std::string name;
    std::string source;
    FakeResponse nimbara;
    FakeResponse github;
    std::string error;
  };
  // With the vendor source, its 500 falls back to GitHub and GitHub's 404 is reported. With source
  // github, the 403 is reported. A GitHub reply without tag_name fails with its own message.
  const std::vector<Case> cases = {
      {"both fail", "nimbara", FakeResponse{.status = 500}, FakeResponse{.status = 404},
       "检查更新失败: GitHub API 返回错误: 404 Not Found"},
      {"github only", "github", JsonResponse(200, Json::object()), FakeResponse{.status = 403},
       "检查更新失败: GitHub API 返回错误: 403 Forbidden"},
      {"empty version", "github", FakeResponse{.status = 500},
       JsonResponse(200,
                    Json{{"assets", Json::array({Json{{"name", "tovik"}, {"browser_download_url", "http://x/t"}}})}}),
       "未获取到版本信息"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nimbara_.On("GET", kLatest, c.nimbara);
    github_.On("GET", "/repos/korlund/tovik/releases/latest", c.github);
    UpdateOptions options;
    options.source = c.source;
    auto r = Run(options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    ExpectUnchanged();
  }
}

TEST_F(UpdateTest, RefusesUnverifiedDownloads) {
  const std::string digest = Sha256Hex(kNewBinary);
  std::string upper = digest;
  // An upper-case copy of the right digest, used to show that the comparison is case-sensitive.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string wrong = Sha256Hex("other");
  struct Case {
    std::string name;
    std::string sums;  // empty: GitHub release without checksum file
    std::string error;
  };
  // Verification runs only after the download completes, so every case prints the download line
  // yet installs nothing; a mismatch shows the expected hash first, then the actual one.
  const std::vector<Case> cases = {
      {"upper-case checksum", upper + "  tovik-linux-amd64\n",
       "校验失败: 哈希不匹配: 期望 " + upper + ", 实际 " + digest},
      {"mismatch", wrong + "  tovik-linux-amd64\n", "校验失败: 哈希不匹配: 期望 " + wrong + ", 实际 " + digest},
      {"no entry", wrong + "  tovik-darwin-arm64\n", "校验失败: 校验文件中未找到对应的哈希值"},
      {"no checksum file", "", "校验失败: 该版本未发布校验文件 checksums.txt，如确需安装请使用 --skip-verify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateOptions options;
    // An empty sums field serves a GitHub release that has no checksum asset.
    if (c.sums.empty()) {
      options.source = "github";
      ServeGitHub("/repos/korlund/tovik/releases/latest", "v1.2.0", false);
    } else {
      ServeNimbara("v1.2.0", c.sums);
    }
    auto r = Run(options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_THAT(out_.str(), HasSubstr("✓ 下载完成"));
    ExpectUnchanged();
  }
}

TEST_F(UpdateTest, SkipVerifyInstallsWithoutChecksum) {
  ServeGitHub("/repos/korlund/tovik/releases/latest", "v1.2.0", false);
  UpdateOptions options;
  options.source = "github";
  options.skip_verify = true;
  ASSERT_TRUE(Run(options));
  EXPECT_THAT(out_.str(), HasSubstr("✓ 下载完成 (0.0 MB)\n警告: 已跳过校验\n正在更新...\n✓ 更新成功\n"));
  EXPECT_EQ(testing::ReadFileOrEmpty(exe_), kNewBinary);
  // With skip_verify, the checksum file is never fetched.
  EXPECT_EQ(github_.Count("GET", "/dl/sums"), 0u);
}

TEST_F(UpdateTest, DownloadFailures) {
  ServeNimbara("v1.2.0", GoodSums());
  nimbara_.On("GET", kBinaryPath, FakeResponse{.status = 404, .body = "no such asset"});
  auto r = Run({});
  ASSERT_FALSE(r);
  // The download error is wrapped twice, which gives the repeated prefix.
  EXPECT_EQ(r.error().message(), "下载失败: 下载失败: HTTP 404 Not Found");
  // Output stops at the download line, so nothing was verified or swapped.
  EXPECT_THAT(out_.str(), ::testing::EndsWith("正在下载...\n"));
  ExpectUnchanged();
}

TEST_F(UpdateTest, UnwritableDirectoryFailsAtTheDownload) {
  ServeNimbara("v1.2.0", GoodSums());
  // A read-only directory stops <exe>.new from being created.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  // Root writes anywhere; a directory in the way of <exe>.new blocks it the same way.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    // Root ignores permission bits, so a directory named <exe>.new blocks the open instead.
    std::filesystem::create_directory(exe_ + ".new");
  }
  // Permissions are restored right after Run, before any ASSERT can return early, so the temporary
  // directory can still be cleaned up.
  auto r = Run({});
  ::chmod(dir_.path().c_str(), 0755);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "下载失败: open " + exe_ + ".new: " + (root ? "is a directory" : "permission denied"));
  EXPECT_EQ(testing::ReadFileOrEmpty(exe_), old_content_);
  EXPECT_FALSE(testing::PathExists(exe_ + ".old"));
  // Only the root case has <exe>.new, which is the directory made above.
  EXPECT_EQ(testing::PathExists(exe_ + ".new"), root);
}

TEST_F(UpdateTest, FailedSwapKeepsTheOldExecutable) {
  ServeNimbara("v1.2.0", GoodSums());
  // A non-empty directory at <exe>.old makes renaming the executable to its backup fail.
  testing::WriteFile(exe_ + ".old/keep", "a directory where the backup should go");
  auto r = Run({});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("更新失败: 备份旧版本失败: rename " + exe_ + " " + exe_ + ".old: "));
  EXPECT_EQ(testing::ReadFileOrEmpty(exe_), old_content_);
  // The downloaded <exe>.new is removed after the failed swap, and the blocking directory keeps
  // its file.
  EXPECT_FALSE(testing::PathExists(exe_ + ".new"));
  EXPECT_EQ(testing::ReadFileOrEmpty(exe_ + ".old/keep"), "a directory where the backup should go");
}

}  // namespace
}  // namespace tovik::cmd
