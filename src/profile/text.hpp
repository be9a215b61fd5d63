#pragma once
// Text helpers of the profile code beyond those of base/text.hpp: quotation
// marks, placeholder replacement and strict number reading of replies (the
// whole text must be the number).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::profile {

// Strips every leading and trailing double or single quotation mark.
std::string_view trimQuotes(std::string_view s);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

// An optional sign and at least one digit of the base, nothing else; nothing
// when the text is not such a number or does not fit in 64 bits.
std::optional<std::int64_t> parseInt(std::string_view s, int base);
// A decimal real number with an optional sign and exponent (also "inf" and
// "nan"); nothing when the text is not such a number.
std::optional<double> parseReal(std::string_view s);

}  // namespace korvel::profile
