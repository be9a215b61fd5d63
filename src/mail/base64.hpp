#pragma once
#include <string>
#include <string_view>

namespace korvel::mail {

// Standard alphabet with "=" padding, no line breaks.
std::string base64(std::string_view bytes);

// text cut into lines of width characters joined by CRLF; no CRLF after the
// last line.
std::string chunkString(std::string_view text, std::size_t width = 76);

}  // namespace korvel::mail
