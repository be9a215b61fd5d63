#pragma once
// Base64 as mail bodies, data URLs and stored secrets use it.
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// Standard alphabet with "=" padding, no line breaks.
std::string base64(std::string_view bytes);

// The bytes of a base64 text in the canonical form only: padded to a
// multiple of four, no other characters, unused bits zero; none otherwise.
std::optional<std::string> base64Decode(std::string_view text);

// text cut into lines of width characters joined by CRLF; no CRLF after the
// last line.
std::string chunkString(std::string_view text, std::size_t width = 76);

}  // namespace korvel
