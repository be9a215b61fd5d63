#pragma once
// The description of a setup: the comment block at the top of its file.
#include <string>
#include <string_view>

namespace korvel {

// The leading comment lines without their "#", filler lines ("# -----")
// left out, runs of blank lines collapsed to one paragraph break.
std::string setupHeader(std::string_view text);

}  // namespace korvel
