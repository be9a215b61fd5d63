#pragma once
// Masking rules for everything the debug log writes: secrets and e-mail
// addresses are replaced before a line reaches the file. Each rule fits one
// kind of text; all of them end with the e-mail rule.
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace korvel::diag {

// The local part of every e-mail address becomes "***"; the at sign and the
// domain stay.
std::string maskEmails(std::string_view text);

// One address field: trimmed; empty stays empty; without an at sign "***";
// otherwise "***" and the text from the last at sign on.
std::string maskEmail(std::string_view address);

// Notices, actions, preferences: the value after a secret key word
// ("password", "token", … with ":" or "=") becomes "***".
std::string redactText(std::string_view text);

// Profile snapshots: the value of every YAML key whose name holds a secret
// word becomes "***", including the continuation lines of a multi-line value.
std::string redactYAML(std::string_view text);

// SCPI traffic: after a command header holding PASS the rest of the line
// becomes "***".
std::string redactSCPI(std::string_view text);

// True for a query whose reply is a password (a PASS header ending in "?"):
// that reply must not reach the log either.
bool asksForPassword(std::string_view command);

// The configuration as a snapshot may show it: the stored SMTP password
// "***" when one is set, sender and recipients through maskEmail.
Config redactConfig(const Config& config);

}  // namespace korvel::diag
