#pragma once
// The request a window manager sends when the user clicks a window's close
// button (WM_DELETE_WINDOW). Kept apart: Xlib's macros clash with C++ headers.
#include <string>

namespace korvel::test {

// False when the display cannot be opened.
bool requestWindowClose(const std::string& display, unsigned long window);

}  // namespace korvel::test
