#pragma once
// The SMTP password as config.yaml stores it: protected for the current user
// by the settings tab, or a plain value of an older or hand-edited file,
// which is used as it is. This is the one place that tells the two apart.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvel {

// The stored value of a new password, protected for the current user.
[[nodiscard]] Result<std::string> protectPassword(std::string_view clear);

// The stored password in clear text. A protected value that cannot be turned
// back (made by another user or on another machine, damaged, or the user's
// key is unusable) is an error, never an empty or a wrong password.
[[nodiscard]] Result<std::string> revealStoredPassword(std::string_view stored);

}  // namespace korvel
