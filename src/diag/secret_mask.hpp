#pragma once
// Values the program holds that must never reach the log, whatever text
// carries them (a notice, a profile comment, SCPI traffic): the mail
// password in each of its forms, the page token. Callers register them by
// name; a new value under a name replaces the old one.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace korvel::diag {

class SecretMask {
 public:
  // An empty value removes the name.
  void set(const std::string& name, std::string_view value);

  // Every occurrence of a secret becomes "***" (also as a JSON or YAML
  // quoted text writes it). A line that ends with the beginning of a secret
  // or starts with its end has that piece masked too, so a secret cut in two
  // by separate log calls or lines is never written whole.
  std::string mask(std::string_view text) const;

 private:
  using Forms = std::vector<std::string>;
  mutable std::mutex mu_;
  std::map<std::string, std::string> values_;  // guarded by mu_
  std::shared_ptr<const Forms> forms_;         // guarded by mu_; longest first
};

// Registers the SMTP password as the program may hold it: the value of the
// environment variable, the stored form in config.yaml and that form turned
// back into clear text.
void maskSmtpPassword(SecretMask& mask, const SMTPConfig& smtp);

}  // namespace korvel::diag
