/*
 * Adds public keys to the authorized_keys file in the user's .ssh directory. AddPublicKey
 * validates the key, then, under a process-wide mutex, looks for a line with the same key data and
 * appends only when none is found, creating the directory as needed. The append opens the file
 * with O_APPEND and writes a line feed before the key when the file does not already end in one.
 * If a write fails partway, the partial line is cut back off.
 */
#include "sshkey/manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "base/base64.h"
#include "base/fs.h"
#include "base/strings.h"
#include "platform/platform.h"

namespace tovik::sshkey {
namespace {

// One lock for every manager: the daemon may hold several, the file is one.
std::mutex add_mutex;

// The same six characters as isspace in the C locale, without depending on the current locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

Result<std::string> getSSHDir() {
  const std::string home = platform::GetHomeDir();
  // An empty home directory is an error.
  if (home.empty()) return Wrap(Error("$HOME is not defined"), "failed to get user home directory");
  return JoinPath(home, ".ssh");
}

// A line break followed by anything but white space: a second line.
bool SpansLines(std::string_view key) {
  // For example, "ssh-ed25519 AAA\n" is a single line, since only white space follows the break,
  // while "a b\nc" spans two.
  const size_t brk = key.find_first_of("\r\n");
  if (brk == std::string_view::npos) return false;
  return !TrimSpace(key.substr(brk)).empty();
}

// Owns a descriptor and closes it on scope exit, so each early return in appendKey releases it.
// Copying is deleted so the descriptor is closed exactly once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Runs of white space separate fields, and empty fields are never produced: "  a \t b " gives a
// and b, and empty text gives none.
std::vector<std::string_view> splitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

Manager::Manager(std::string ssh_dir, std::string authorized_keys)
    : ssh_dir_(std::move(ssh_dir)), authorized_keys_(std::move(authorized_keys)) {}

Result<Manager> NewManager() {
  auto dir = getSSHDir();
  if (!dir) return Wrap(dir.error(), "failed to get .ssh directory");
  return Manager(*dir, JoinPath(*dir, "authorized_keys"));
}

Result<void> Manager::ValidatePublicKey(std::string_view key) const {
  const auto fields = splitFields(key);
  // The key type and base64 data are the first two fields; a trailing comment is allowed but not
  // required.
  if (fields.size() < 2) return Error("invalid public key format: insufficient fields");
  if (std::find(std::begin(kAcceptedKeyTypes), std::end(kAcceptedKeyTypes), fields[0]) ==
      std::end(kAcceptedKeyTypes)) {
    return Errorf("invalid public key type: {}", fields[0]);
  }
  if (auto data = DecodeBase64(fields[1]); !data) return Wrap(data.error(), "invalid public key data");
  // authorized_keys is line based: a second line would become a key or option of its own.
  if (SpansLines(key)) return Error("invalid public key format: key must be a single line");
  return Ok();
}

Result<bool> Manager::ContainsKey(std::string_view key) const {
  auto content = ReadFile(authorized_keys_);
  if (!content) {
    // A missing file holds no keys.
    if (content.error().code() == Errc::kNotFound) return false;
    return content.error();
  }
  const auto key_fields = splitFields(key);
  if (key_fields.size() < 2) return false;
  // Only the second field of each non-comment line is compared with the key's data, so the same
  // key with a different comment counts as present.
  for (const std::string& raw : Split(*content, '\n')) {
    const std::string_view line = TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    const auto fields = splitFields(line);
    if (fields.size() >= 2 && fields[1] == key_fields[1]) return true;
  }
  return false;
}

Result<void> Manager::AddPublicKey(std::string_view key) {
  // Validation runs before the lock is taken, since it reads no shared state.
  if (auto valid = ValidatePublicKey(key); !valid) return valid.error();
  // The lock covers both the check and the append, so two concurrent calls with the same key do
  // not both write it.
  std::lock_guard lock(add_mutex);
  auto present = ContainsKey(key);
  if (!present) return Wrap(present.error(), "failed to check existing key");
  // A key that is already present counts as success, and the file is left untouched.
  if (*present) return Ok();
  if (auto made = MakeDirs(ssh_dir_, 0700); !made) return Wrap(made.error(), "failed to create .ssh directory");
  if (auto written = appendKey(key); !written) return Wrap(written.error(), "failed to write authorized_keys");
  return Ok();
}

Result<void> Manager::appendKey(std::string_view key) {
  // O_APPEND puts every write at the current end of the file, and O_CREAT creates the file with
  // mode 0600.
  Fd fd(::open(authorized_keys_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Error::FromErrno(errno, "open " + authorized_keys_);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::FromErrno(errno, "stat " + authorized_keys_);
  std::string text;
  if (st.st_size > 0) {
    char last = '\n';
    // The last byte decides whether a line feed is needed first: a file whose final line has no
    // break gets one before the new key.
    if (::pread(fd.get(), &last, 1, st.st_size - 1) != 1) return Error::FromErrno(errno, "read " + authorized_keys_);
    if (last != '\n') text += '\n';
  }
  // Our own line feed ends the line; trailing breaks of the request would only add blank lines.
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.remove_suffix(1);
  text += key;
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    // An interrupted write is retried, and a short write continues with the unwritten rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so it is reported as EIO.
      const int err = n < 0 ? errno : EIO;
      // Cut off a partial line so the file ends where it did; earlier keys are untouched.
      if (rest.size() != text.size()) (void)!::ftruncate(fd.get(), st.st_size);
      return Error::FromErrno(err, "write " + authorized_keys_);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

}  // namespace tovik::sshkey
