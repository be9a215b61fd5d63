#pragma once
// Names the calling thread for the system's tools (top -H, /proc/<pid>/task):
// at most 15 bytes are kept.
#include <string_view>

namespace korvel {

void nameThisThread(std::string_view name);

}  // namespace korvel
