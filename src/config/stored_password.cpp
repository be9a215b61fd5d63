/*
 * Passes passwords to and from DataProtection, letting unprotected stored values through
 * unchanged.
 */
#include "config/stored_password.hpp"

#include "platform/data_protection.hpp"

namespace korvel {

Result<std::string> protectPassword(std::string_view clear) {
  return DataProtection().protect(clear);
}

Result<std::string> revealStoredPassword(std::string_view stored) {
  if (!isProtectedValue(stored)) return std::string(stored);
  auto clear = DataProtection().unprotect(stored);
  // Names the password in the message but keeps the original kind for callers that test it.
  if (!clear)
    return fail(Error::wrap(clear.error(), "stored SMTP password: " + clear.error().text(),
                            clear.error().kind()));
  return clear;
}

}  // namespace korvel
