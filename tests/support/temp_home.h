#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovik::testing {

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a file (creating parent directories) with a mode; returns its path.
std::string WriteFile(const std::string& path, const std::string& content, int mode = 0644);
// The file's content, or "" when it cannot be read.
std::string ReadFileOrEmpty(const std::string& path);
// True when something exists at the path.
bool PathExists(const std::string& path);
// Permission bits of a file, or -1.
int FileMode(const std::string& path);

// Fixture: HOME is a fresh temp dir, and PATH starts with a fake-program dir
// holding nothing yet (system programs stay reachable after it).
class TempHomeTest : public ::testing::Test {
 protected:
  TempHomeTest();
  const std::string& home() const { return home_.path(); }
  std::string HomePath(const std::string& relative) const { return home_.Join(relative); }
  const std::string& bin_dir() const { return bin_.path(); }

  // A fake program on PATH: a /bin/sh script that records its argv in
  // <bin>/<name>.calls, prints `stdout_text`, then `stderr_text` to standard
  // error, and exits with `exit_code`.
  void FakeProgram(const std::string& name, const std::string& stdout_text = "", int exit_code = 0,
                   const std::string& stderr_text = "");
  // A fake program whose body (after argv recording) is `script` (sh code).
  void FakeScript(const std::string& name, const std::string& script);
  // The recorded calls of a fake program, one argv (without the name) each.
  std::vector<std::vector<std::string>> Calls(const std::string& name) const;
  // Leaves only the fake dir on PATH: programs not faked look absent. Fake
  // scripts still run (their /bin/sh is absolute) but must name other tools
  // by absolute path.
  void IsolatePath();

 private:
  TempDir home_;
  TempDir bin_;
  ScopedEnv home_env_;
  ScopedEnv path_env_;
  std::vector<std::unique_ptr<ScopedEnv>> extra_env_;

 protected:
  // Sets an environment variable until the test ends.
  void SetEnv(const std::string& name, const std::optional<std::string>& value);
};

}  // namespace tovik::testing
