#include "config/stored_password.hpp"

namespace korvel {

// No protected form exists yet: every stored value is a plain one. Recognising
// and unprotecting the settings tab's form belongs here once it is written.
std::string revealStoredPassword(std::string_view stored) {
  return std::string(stored);
}

}  // namespace korvel
