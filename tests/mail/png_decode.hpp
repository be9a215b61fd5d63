#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "mail/raster.hpp"

namespace korvel::test {

using mail::Image;
using mail::Rgb;

// A PNG file read back as an opaque RGB canvas; none when it is not a PNG.
std::optional<Image> decodePng(std::string_view bytes);

// Standard base64 back to bytes; none on a character outside the alphabet.
std::optional<std::string> unbase64(std::string_view text);

}  // namespace korvel::test
