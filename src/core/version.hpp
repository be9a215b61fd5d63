/*
 * Turns the KORVEL_VERSION macro into a typed constant usable at compile time.
 */
#pragma once
#include <string_view>

namespace korvel {

inline constexpr std::string_view kAppVersion = KORVEL_VERSION;

}  // namespace korvel
