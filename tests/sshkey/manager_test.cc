/*
 * Tests the sshkey Manager on authorized_keys in a temporary home. It covers validating one-line
 * public keys, finding a key by its Base64 data alone, and appending keys while keeping existing
 * content and modes. It also checks error messages, which carry the failing step as a prefix, and
 * confirms that concurrent adds through separate managers store each key once. NewManager only
 * derives paths from HOME; nothing is created until a key is added.
 */
#include "sshkey/manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "support/temp_home.h"

namespace tovik::sshkey {
namespace {

using ::tovik::testing::FileMode;
using ::tovik::testing::ReadFileOrEmpty;
using ::tovik::testing::TempHomeTest;
using ::tovik::testing::WriteFile;

// A key line with well-formed Base64 data derived from `seed`.
std::string Key(const std::string& seed, const std::string& comment = "phone", const std::string& type = "ssh-ed25519") {
  // Distinct seeds give distinct Base64 data, which lets the concurrency test count each key by
  // its encoding.
  return type + " " + EncodeBase64("key-data-" + seed) + " " + comment;
}

class SSHKeyManagerTest : public TempHomeTest {
 protected:
  // Reports NewManager's error through the test and returns the manager by value.
  Manager NewStore() {
    auto m = NewManager();
    EXPECT_TRUE(m) << m.error().message();
    return *m;
  }
  std::string KeysPath() { return HomePath(".ssh/authorized_keys"); }
};

TEST_F(SSHKeyManagerTest, PathsDeriveFromHome) {
  Manager m = NewStore();
  EXPECT_EQ(m.sshDir(), HomePath(".ssh"));
  EXPECT_EQ(m.authorizedKeys(), HomePath(".ssh/authorized_keys"));
  EXPECT_FALSE(::tovik::testing::PathExists(HomePath(".ssh")));  // nothing touched yet
}

TEST_F(SSHKeyManagerTest, ValidatePublicKey) {
  const std::string data = EncodeBase64("some key bytes");
  struct Case {
    std::string key;
    std::string error;  // empty: accepted
  };
  // Types are compared case-sensitively against a fixed set. Only white space at the ends is
  // trimmed. A CR or LF inside the key is refused, so one accepted key cannot add a second line.
  // The data must be valid Base64 but is not checked against the type.
  const std::vector<Case> cases = {
      {"ssh-rsa " + data, ""},
      {"ssh-ed25519 " + data + " me@phone", ""},
      {"ecdsa-sha2-nistp256 " + data, ""},
      {"ecdsa-sha2-nistp384 " + data, ""},
      {"ecdsa-sha2-nistp521 " + data, ""},
      {"ssh-dss " + data + " a comment with spaces", ""},
      {"\t ssh-ed25519\t" + data + "  \n", ""},           // surrounding white space
      {"ssh-ed25519 " + data + " c\r\n\r\n", ""},          // line breaks at the very end
      {"ssh-ed25519 " + EncodeBase64("x") + " c", ""},     // inner key type is not examined
      {"", "invalid public key format: insufficient fields"},
      {"ssh-ed25519", "invalid public key format: insufficient fields"},
      {"   \n ", "invalid public key format: insufficient fields"},
      {"ssh-foo " + data, "invalid public key type: ssh-foo"},
      {"SSH-RSA " + data, "invalid public key type: SSH-RSA"},
      {"ssh-ed25519 AAAA!AAA", "invalid public key data: illegal base64 data at input byte 4"},
      {"ssh-ed25519 AAA", "invalid public key data: illegal base64 data at input byte 0"},
      {"ssh-ed25519 " + data + " c\nssh-rsa " + data, "invalid public key format: key must be a single line"},
      {"ssh-ed25519 " + data + "\rcommand=\"x\"", "invalid public key format: key must be a single line"},
  };
  Manager m = NewStore();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = m.ValidatePublicKey(c.key);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST_F(SSHKeyManagerTest, ContainsKeyComparesKeyDataOnly) {
  const std::string data = EncodeBase64("present");
  // Lines to skip or mis-read: a commented key, blank and white-space-only lines, a key behind an
  // options field, an indented key with trailing spaces, and a type with no data.
  WriteFile(KeysPath(),
            "# ssh-ed25519 " + EncodeBase64("commented") + " old\n"
            "\n"
            "   \t\n"
            "command=\"ls\" ssh-ed25519 " + EncodeBase64("optioned") + " x\n"
            "  ssh-rsa " + data + " laptop  \n"
            "ssh-ed25519",
            0600);
  struct Case {
    std::string key;
    bool present;
  };
  // Only the second white-space-separated field of a line is compared with the key's data. The
  // commented line and the option line therefore never match, and a key with too few fields is
  // reported absent without an error.
  const std::vector<Case> cases = {
      {"ssh-rsa " + data + " laptop", true},
      {"ssh-ed25519 " + data + " other-comment", true},  // type and comment take no part
      {"ssh-rsa " + data, true},
      {"ssh-ed25519 " + EncodeBase64("commented") + " old", false},
      {"ssh-ed25519 " + EncodeBase64("optioned") + " x", false},  // options shift the fields
      {"ssh-ed25519 " + EncodeBase64("absent"), false},
      {"ssh-ed25519", false},  // too few fields
  };
  Manager m = NewStore();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = m.ContainsKey(c.key);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.present);
  }
}

TEST_F(SSHKeyManagerTest, ContainsKeyWithoutFileOrUnreadable) {
  Manager m = NewStore();
  auto missing = m.ContainsKey(Key("a"));
  // A missing file means the key is absent, not an error.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  ASSERT_EQ(::mkdir(HomePath(".ssh").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(KeysPath().c_str(), 0700), 0);  // a directory cannot be read as the file
  // With a directory at the file's path, ContainsKey returns an error, which tests as false.
  EXPECT_FALSE(m.ContainsKey(Key("a")));
  auto add = m.AddPublicKey(Key("a"));
  ASSERT_FALSE(add);
  // AddPublicKey passes the read failure on with this prefix and leaves the directory as it was.
  EXPECT_EQ(add.error().message().rfind("failed to check existing key: ", 0), 0u) << add.error().message();
  EXPECT_TRUE(::tovik::testing::PathExists(KeysPath()));
}

TEST_F(SSHKeyManagerTest, AddCreatesDirectoryAndFileWithPrivateModes) {
  Manager m = NewStore();
  const std::string key = Key("new");
  ASSERT_TRUE(m.AddPublicKey(key));
  // A new .ssh directory and a new file get the private modes 0700 and 0600, and the key is
  // written with one line feed.
  EXPECT_EQ(FileMode(HomePath(".ssh")), 0700);
  EXPECT_EQ(FileMode(KeysPath()), 0600);
  EXPECT_EQ(ReadFileOrEmpty(KeysPath()), key + "\n");
}

TEST_F(SSHKeyManagerTest, AddAppendsAndKeepsExistingContent) {
  struct Case {
    std::string name, before, key, after;
  };
  const std::string k1 = Key("one"), k2 = Key("two");
  // A line feed is added when the old last line lacks one. A key whose data is already present is
  // not written, even with another comment. The key is stored as received, but trailing CR/LF are
  // replaced by one line feed.
  const std::vector<Case> cases = {
      {"last line without line feed", "# mine\n" + k1, k2, "# mine\n" + k1 + "\n" + k2 + "\n"},
      {"ends with line feed", k1 + "\n", k2, k1 + "\n" + k2 + "\n"},
      {"empty file", "", k2, k2 + "\n"},
      {"same data, other comment", k1 + "\n", Key("one", "tablet"), k1 + "\n"},
      {"key kept as received", "", "  " + k2 + "  ", "  " + k2 + "  \n"},
      {"trailing line breaks not doubled", "", k2 + "\r\n", k2 + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(KeysPath(), c.before, 0644);
    Manager m = NewStore();
    ASSERT_TRUE(m.AddPublicKey(c.key));
    EXPECT_EQ(ReadFileOrEmpty(KeysPath()), c.after);
    EXPECT_EQ(FileMode(KeysPath()), 0644);  // an existing file keeps its mode
  }
}

TEST_F(SSHKeyManagerTest, AddRejectsInvalidAndReportsStoreFailures) {
  Manager m = NewStore();
  // An invalid key is refused before anything is created on disk.
  auto bad = m.AddPublicKey("ssh-foo AAAA");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid public key type: ssh-foo");
  EXPECT_FALSE(::tovik::testing::PathExists(HomePath(".ssh")));

  {
    // Nothing can be created under /proc, and nothing there is called .ssh.
    ::tovik::testing::ScopedEnv proc_home("HOME", "/proc");
    auto no_dir = NewStore().AddPublicKey(Key("x"));
    ASSERT_FALSE(no_dir);
    // Directory creation errors take the form "mkdir <path>: <reason>" after the prefix.
    EXPECT_EQ(no_dir.error().message(), "failed to create .ssh directory: mkdir /proc/.ssh: no such file or directory");
  }

  ASSERT_EQ(::mkdir(HomePath(".ssh").c_str(), 0700), 0);
  // A dangling link into a missing directory: absent for the test, unwritable for the append.
  ASSERT_EQ(::symlink(HomePath("gone/keys").c_str(), KeysPath().c_str()), 0);
  auto no_write = m.AddPublicKey(Key("x"));
  ASSERT_FALSE(no_write);
  EXPECT_EQ(no_write.error().message(),
            "failed to write authorized_keys: open " + KeysPath() + ": no such file or directory");
}

// Named for the thread-sanitizer run.
class KeyServerStoreTest : public SSHKeyManagerTest {};

// Concurrent additions through separate managers: every key exactly once, no line lost.
TEST_F(KeyServerStoreTest, ConcurrentAddsKeepEveryKeyOnce) {
  // The existing file ends without a line feed, so whichever thread appends first must add one.
  WriteFile(KeysPath(), "# existing\n" + Key("old"), 0600);
  // 6 keys times 4 copies is 24 threads. Copies of a key differ only in comment, so exactly one
  // copy of each key should be stored.
  constexpr int kKeys = 6, kCopies = 4;
  std::vector<std::thread> threads;
  for (int copy = 0; copy < kCopies; ++copy) {
    for (int k = 0; k < kKeys; ++k) {
      threads.emplace_back([k, copy] {
        auto m = NewManager();
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->AddPublicKey(Key(std::to_string(k), "copy" + std::to_string(copy))));
      });
    }
  }
  for (auto& t : threads) t.join();
  const std::string text = ReadFileOrEmpty(KeysPath());
  EXPECT_EQ(text.rfind("# existing\n" + Key("old") + "\n", 0), 0u);
  for (int k = 0; k < kKeys; ++k) {
    const std::string data = EncodeBase64("key-data-" + std::to_string(k));
    size_t count = 0;
    // Occurrences of each key's encoded data are counted across the whole file; each must appear
    // once.
    for (size_t at = text.find(data); at != std::string::npos; at = text.find(data, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << k;
  }
  // Line feeds: one after the comment line, one added after the old key, and one per stored key, 2
  // + 6 = 8 in all.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + kKeys);
}

}  // namespace
}  // namespace tovik::sshkey
