/*
 * Computes SHA-256 through OpenSSL's EVP interface. newSha256 makes an initialised context owned
 * by a unique_ptr that frees it. The callers feed that context data from memory or from a
 * descriptor, and finish turns the digest into lower-case hex.
 */
#include "base/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

namespace tovik {
namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using DigestPtr = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

DigestPtr newSha256() {
  DigestPtr ctx(EVP_MD_CTX_new());
  // A context that cannot be initialised is freed and returned as null, so callers test one
  // condition.
  if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
  return ctx;
}

Result<std::string> finish(EVP_MD_CTX* ctx) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx, digest.data(), &size) != 1) return Error("sha256: digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High nibble first: the byte 0xa5 becomes "a5".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  DigestPtr ctx = newSha256();
  // Hashing memory fails only when OpenSSL cannot allocate; an empty text then says so.
  if (!ctx || EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) return "";
  auto hex = finish(ctx.get());
  return hex ? *hex : "";
}

Result<std::string> Sha256HexOfFd(int fd) {
  DigestPtr ctx = newSha256();
  if (!ctx) return Error("sha256: cannot initialise the digest");
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    // Reading starts at the descriptor's current offset and goes until read returns 0; the
    // descriptor is not rewound.
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // An interrupted read is retried.
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "read");
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) != 1) return Error("sha256: digest failed");
  }
  return finish(ctx.get());
}

}  // namespace tovik
