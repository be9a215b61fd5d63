#pragma once
// Comma-separated records as the log files hold them: a field is quoted when
// it holds a comma, a double quote, CR or LF, or begins with white space.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvel {

// The fields as one line, ended by a single line feed.
std::string csvRecord(std::span<const std::string> fields);

// The first record of text, read strictly (a stray double quote is an error).
[[nodiscard]] Result<std::vector<std::string>> parseCsvRecord(std::string_view text);

}  // namespace korvel
