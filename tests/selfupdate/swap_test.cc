/*
 * Tests the file steps of self-update, using a FakeCloud to serve bodies and a TempDir to hold
 * files. downloadFile streams an HTTP body into a path. verifyChecksum hashes a local file and
 * compares it with the entry for a given name in a downloaded checksum list. replaceBinary renames
 * the current executable to a backup, then moves the new file into its place. Error messages are
 * checked verbatim, including the operating system's error text.
 */
#include "selfupdate/swap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>

#include "base/sha256.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace tovik::selfupdate {
namespace {

using testing::FakeCloud;
using testing::FakeResponse;
using ::testing::StartsWith;

using namespace std::string_literals;
// The literal is split after \x7f because a hex escape would otherwise also swallow the E that
// follows. The s suffix keeps the bytes after the embedded NUL.
const std::string kBinary =
    "\x7f"
    "ELF fake binary\0with a zero byte\n"s;

// Upper-cases a hex digest to show that digests are compared case-sensitively.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class SwapTest : public ::testing::Test {
 protected:
  FakeCloud server_;
  testing::TempDir dir_;
};

TEST_F(SwapTest, DownloadStreamsTheBodyIntoTheFile) {
  // Just over 3 MiB with a leading NUL byte, so the written file must match the body byte for
  // byte.
  std::string big(3 * 1024 * 1024 + 7, 'x');
  big[0] = '\0';
  server_.On("GET", "/bin", FakeResponse{.status = 200, .body = big, .content_type = "application/octet-stream"});
  const std::string path = dir_.Join("tovik.new");
  // The longer leftover content must be truncated, not partly overwritten.
  testing::WriteFile(path, "old leftovers that must be truncated away, longer than nothing");
  ASSERT_TRUE(downloadFile(server_.url() + "/bin", path));
  EXPECT_EQ(testing::ReadFileOrEmpty(path), big);
}

TEST_F(SwapTest, DownloadStatusError) {
  const std::string path = dir_.Join("tovik.new");
  // The fake has no handler for /missing. The 404 is reported with its status text, and no file
  // exists at the target afterwards.
  auto r = downloadFile(server_.url() + "/missing", path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "下载失败: HTTP 404 Not Found");
  EXPECT_FALSE(testing::PathExists(path));
}

TEST_F(SwapTest, VerifyChecksum) {
  const std::string path = testing::WriteFile(dir_.Join("tovik.new"), kBinary);
  const std::string digest = Sha256Hex(kBinary);
  const std::string other = Sha256Hex("something else");
  struct Case {
    std::string name;
    std::string sums;
    std::string error;  // empty: verified
  };
  // A line matches when its name contains the target, as with tovik-linux-amd64.tar.gz, or is
  // exactly tovik. Single-field lines are skipped, and a * marker and CRLF are tolerated. The
  // first matching line decides, and an upper-case digest fails against the lower-case computed
  // one.
  const std::vector<Case> cases = {
      {"match", other + "  tovik-darwin-arm64\n" + digest + "  tovik-linux-amd64\n", ""},
      {"binary-mode marker and CRLF", digest + " *tovik-linux-amd64\r\n", ""},
      {"name inside a longer name", "short\n" + digest + "  tovik-linux-amd64.tar.gz extra field\n", ""},
      {"plain tovik", digest + "  tovik\n", ""},
      {"upper case", Upper(digest) + "  tovik-linux-amd64\n", "哈希不匹配: 期望 " + Upper(digest) + ", 实际 " + digest},
      {"mismatch", other + "  tovik-linux-amd64\n", "哈希不匹配: 期望 " + other + ", 实际 " + digest},
      {"first entry wins", other + "  tovik-linux-amd64\n" + digest + "  tovik-linux-amd64\n",
       "哈希不匹配: 期望 " + other + ", 实际 " + digest},
      {"no entry", digest + "  tovik-linux-arm64\n" + digest + "  tovik.exe\n", "校验文件中未找到对应的哈希值"},
      {"empty", "", "校验文件中未找到对应的哈希值"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.On("GET", "/checksums.txt", FakeResponse{.status = 200, .body = c.sums, .content_type = "text/plain"});
    auto r = verifyChecksum(path, server_.url() + "/checksums.txt", "tovik-linux-amd64");
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST_F(SwapTest, VerifyChecksumFailures) {
  const std::string path = testing::WriteFile(dir_.Join("tovik.new"), kBinary);
  server_.On("GET", "/gone", FakeResponse{.status = 410, .body = ""});

  // A non-200 checksum response reports only the code, without the status text that downloadFile
  // adds.
  auto status = verifyChecksum(path, server_.url() + "/gone", "tovik-linux-amd64");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "下载校验文件失败: HTTP 410");

  auto missing = verifyChecksum(dir_.Join("absent"), server_.url() + "/gone", "tovik-linux-amd64");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "打开文件失败: open " + dir_.Join("absent") + ": no such file or directory");
  // The local file is hashed before the checksum list is fetched: the missing-file call leaves the
  // request count at one.
  EXPECT_EQ(server_.Count("GET", "/gone"), 1u);

  auto unreadable = verifyChecksum(dir_.path(), server_.url() + "/gone", "tovik-linux-amd64");
  ASSERT_FALSE(unreadable);
  // A directory opens but fails on read, which gets the hashing message.
  EXPECT_EQ(unreadable.error().message(), "计算哈希失败: read: is a directory");

  server_.Stop();
  // With the server stopped, the connection error gets a prefix of its own.
  auto offline = verifyChecksum(path, server_.url() + "/gone", "tovik-linux-amd64");
  ASSERT_FALSE(offline);
  EXPECT_THAT(offline.error().message(), StartsWith("请求校验文件失败: "));
}

TEST_F(SwapTest, ReplaceBinary) {
  const std::string exe = testing::WriteFile(dir_.Join("tovik"), "old", 0755);
  testing::WriteFile(dir_.Join("tovik.new"), "new", 0755);
  std::ostringstream out;
  // Success prints nothing; the backup holds the old content and the new file is moved, not
  // copied.
  ASSERT_TRUE(replaceBinary(exe, exe + ".new", exe + ".old", out));
  EXPECT_EQ(testing::ReadFileOrEmpty(exe), "new");
  EXPECT_EQ(testing::ReadFileOrEmpty(exe + ".old"), "old");
  EXPECT_FALSE(testing::PathExists(exe + ".new"));
  EXPECT_EQ(out.str(), "");
}

TEST_F(SwapTest, ReplaceBinaryFailures) {
  const std::string exe = dir_.Join("tovik");
  std::ostringstream out;

  // Nothing to back up: nothing changes.
  testing::WriteFile(exe + ".new", "new");
  auto no_current = replaceBinary(exe, exe + ".new", exe + ".old", out);
  ASSERT_FALSE(no_current);
  // Errors quote the failed rename with both paths and the operating system's error text.
  EXPECT_EQ(no_current.error().message(),
            "备份旧版本失败: rename " + exe + " " + exe + ".old: no such file or directory");
  EXPECT_EQ(testing::ReadFileOrEmpty(exe + ".new"), "new");

  // The new file vanished: the old one is put back.
  testing::WriteFile(exe, "old");
  std::remove((exe + ".new").c_str());
  auto no_new = replaceBinary(exe, exe + ".new", exe + ".old", out);
  ASSERT_FALSE(no_new);
  EXPECT_EQ(no_new.error().message(), "替换新版本失败: rename " + exe + ".new " + exe + ": no such file or directory");
  EXPECT_EQ(testing::ReadFileOrEmpty(exe), "old");
  // After the second rename fails, no backup file remains and nothing is printed about the
  // rollback.
  EXPECT_FALSE(testing::PathExists(exe + ".old"));
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace tovik::selfupdate
