/*
 * Checks SHA-256 hex digests against known answers twice per sample: once for the bytes in memory
 * and once for the same bytes read back through a file descriptor. Each sample is written to the
 * same path in one temporary directory. A read failure on a descriptor surfaces as an error
 * carrying the errno text.
 */
#include "base/sha256.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_home.h"

namespace tovik {
namespace {

struct Sample {
  std::string data;
  std::string digest;
};

// Known answers from FIPS 180-2 and the one-million-'a' message.
const std::vector<Sample>& Samples() {
  // A function-local static, so the one-megabyte sample is built once, on first use.
  static const std::vector<Sample> samples = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return samples;
}

TEST(Sha256Test, KnownAnswersFromMemoryAndFile) {
  testing::TempDir dir;
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.data.size());
    EXPECT_EQ(Sha256Hex(s.data), s.digest);

    // The path WriteFile returns is the one opened, so the digest covers exactly the bytes just
    // written.
    const std::string path = testing::WriteFile(dir.Join("data"), s.data);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto digest = Sha256HexOfFd(fd);
    close(fd);
    ASSERT_TRUE(digest) << digest.error().message();
    EXPECT_EQ(*digest, s.digest);
  }
}

TEST(Sha256Test, ReadErrorIsReported) {
  testing::TempDir dir;
  // A directory opens for reading, but read() on it then fails, which exercises the error path
  // after a successful open.
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto digest = Sha256HexOfFd(fd);
  close(fd);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().message(), "read: is a directory");
}

}  // namespace
}  // namespace tovik
