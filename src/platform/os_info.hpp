#pragma once
#include <string>

namespace korvel {

// The operating system with its version and processor architecture, and the
// compiler and run-time library the program was built with, as one line for
// diagnosis.
std::string systemDescription();

}  // namespace korvel
