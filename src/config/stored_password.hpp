#pragma once
// The SMTP password as config.yaml stores it. The settings tab will store it
// protected for the current user; a plain value (older files, hand-edited
// files) is used as it is. This is the one place that tells the two apart.
#include <string>
#include <string_view>

namespace korvel {

// The stored password in clear text.
std::string revealStoredPassword(std::string_view stored);

}  // namespace korvel
