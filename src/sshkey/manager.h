#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tovik::sshkey {

// The key types accepted, in the order they are tested.
inline constexpr std::string_view kAcceptedKeyTypes[] = {
    "ssh-rsa", "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521", "ssh-dss",
};

// The user's ~/.ssh/authorized_keys: validation, duplicate test by key data
// and append-only additions.
class Manager {
 public:
  Manager(std::string ssh_dir, std::string authorized_keys);

  const std::string& sshDir() const { return ssh_dir_; }
  const std::string& authorizedKeys() const { return authorized_keys_; }

  // Fails when the text is not one OpenSSH public-key line of an accepted type
  // with standard Base64 key data.
  Result<void> ValidatePublicKey(std::string_view key) const;
  // True when a key line of the file has the same key data (second field).
  // A missing file holds no key; other read errors are returned.
  Result<bool> ContainsKey(std::string_view key) const;
  // Validates the key and appends it unless its key data is already there.
  // Existing content is never rewritten. Additions of all managers in this
  // process are serialised from the duplicate test to the end of the write.
  Result<void> AddPublicKey(std::string_view key);

 private:
  Result<void> appendKey(std::string_view key);

  std::string ssh_dir_;
  std::string authorized_keys_;
};

// A manager for the current user's ~/.ssh; fails when there is no home
// directory ("failed to get .ssh directory: ...").
Result<Manager> NewManager();

// The text split at runs of white space, without empty fields.
std::vector<std::string_view> splitFields(std::string_view text);

}  // namespace tovik::sshkey
