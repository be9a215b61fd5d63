#pragma once
#include <string>

#include "mail/raster.hpp"

namespace korvel::mail {

// The canvas as a PNG file (8-bit RGB, no alpha: the canvas is opaque); empty
// only when the encoder runs out of memory.
std::string encodePng(const Image& img);

}  // namespace korvel::mail
