/*
 * Gives tests an isolated home: ScopedEnv sets or unsets one environment variable and restores it,
 * TempDir creates and removes a unique temporary directory, and small file helpers write, read and
 * inspect files. TempHomeTest points HOME at one temporary directory and puts another, the bin
 * directory, at the front of PATH. FakeScript writes shell scripts there that append each call's
 * arguments to a .calls file, and Calls parses that file back.
 */
#include "support/temp_home.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tovik::testing {
namespace {

// Keeps unset apart from set-but-empty, so ScopedEnv can restore either.
std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Wraps in single quotes and turns each embedded quote into '\'' (close, escaped quote, reopen):
// it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value)
    : name_(name), old_(GetEnv(name)) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovik-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, hence the writable buffer; without a directory no test
  // can run, so failure aborts.
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are not followed, so permission changes stay inside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // The iterator does not visit the root itself, so the root is made writable separately.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string WriteFile(const std::string& path, const std::string& content, int mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  // Applied after the stream closes, so the mode is set even when the file existed with other
  // permissions.
  chmod(path.c_str(), static_cast<mode_t>(mode));
  return path;
}

// A missing or unreadable file gives an empty string.
std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

int FileMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  // Keeps the permission bits plus setuid, setgid and sticky; -1 when stat fails.
  return static_cast<int>(st.st_mode & 07777);
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symlink counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// PATH keeps the previous value after the bin directory, or /usr/bin:/bin when PATH was unset.
TempHomeTest::TempHomeTest()
    : home_env_("HOME", home_.path()),
      path_env_("PATH", bin_.path() + ":" + GetEnv("PATH").value_or("/usr/bin:/bin")) {}

void TempHomeTest::SetEnv(const std::string& name, const std::optional<std::string>& value) {
  extra_env_.push_back(std::make_unique<ScopedEnv>(name, value));
}

void TempHomeTest::FakeScript(const std::string& name, const std::string& script) {
  const std::string calls = bin_.Join(name + ".calls");
  std::string body = "#!/bin/sh\n";
  // Each argument is followed by the unit separator \037 and each call ends with the record
  // separator \036, appended before the script's own body runs.
  body += "for arg in \"$@\"; do printf '%s\\037' \"$arg\" >> " + ShellQuote(calls) + "; done\n";
  body += "printf '\\036' >> " + ShellQuote(calls) + "\n";
  body += script;
  WriteFile(bin_.Join(name), body, 0755);
}

void TempHomeTest::FakeProgram(const std::string& name, const std::string& stdout_text, int exit_code,
                               const std::string& stderr_text) {
  std::string script;
  // printf '%s\n' prints the text literally with one newline; empty streams print nothing.
  if (!stdout_text.empty()) script += "printf '%s\\n' " + ShellQuote(stdout_text) + "\n";
  if (!stderr_text.empty()) script += "printf '%s\\n' " + ShellQuote(stderr_text) + " >&2\n";
  script += "exit " + std::to_string(exit_code) + "\n";
  FakeScript(name, script);
}

// "whois\037--json\037x\036" parses to one call of three arguments; trailing text without \036 is
// dropped.
std::vector<std::vector<std::string>> TempHomeTest::Calls(const std::string& name) const {
  std::vector<std::vector<std::string>> calls;
  const std::string text = ReadFileOrEmpty(bin_.Join(name + ".calls"));
  std::vector<std::string> current;
  std::string arg;
  for (char c : text) {
    if (c == '\037') {
      current.push_back(arg);
      arg.clear();
    } else if (c == '\036') {
      calls.push_back(current);
      current.clear();
    } else {
      arg += c;
    }
  }
  return calls;
}

// Leaves only the bin directory on PATH, so nothing but the fake programs can be found there.
void TempHomeTest::IsolatePath() { SetEnv("PATH", bin_.path()); }

}  // namespace tovik::testing
