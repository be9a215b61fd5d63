#pragma once
// Protects a short secret (the SMTP password in config.yaml) for the current
// user: AES-256-GCM under a random key that only this user can read, kept
// outside the program folder. A protected value copied to another account or
// machine does not decrypt there, and a changed byte is detected rather than
// giving a wrong secret.
//
// A protected value is the version prefix followed by Base64 of
// key id (8 bytes) | nonce (12) | cipher text | tag (16). The key id tells a
// value made under another key from a damaged one.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvel {

// Marks a protected value; anything else is a plain one.
inline constexpr std::string_view kProtectedPrefix = "korvel-protected:v1:";

// True when the value carries the prefix (whether or not it decrypts).
bool isProtectedValue(std::string_view value);

// The user's key file: $XDG_CONFIG_HOME/korvel/secret.key, by default
// ~/.config/korvel/secret.key.
std::filesystem::path userKeyFile();

class DataProtection {
 public:
  explicit DataProtection(std::filesystem::path keyFile = userKeyFile())
      : keyFile_(std::move(keyFile)) {}

  // The protected form of clear. Creates the key (owner-only, folder 0700)
  // when there is none yet. A key file that others may read or write, that
  // belongs to another user or that is not 32 bytes is refused.
  [[nodiscard]] Result<std::string> protect(std::string_view clear) const;
  // The clear secret of a protected value. Fails (kind Permission) for a value
  // made under another key or when this user has no key, (kind Invalid) for a
  // damaged value, and as protect does for an unusable key file.
  [[nodiscard]] Result<std::string> unprotect(std::string_view value) const;

  const std::filesystem::path& keyFile() const { return keyFile_; }

 private:
  std::filesystem::path keyFile_;
};

}  // namespace korvel
