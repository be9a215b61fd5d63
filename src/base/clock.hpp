#pragma once
// Wall-clock time as the program reads it: Unix milliseconds from a function
// that tests can replace.
#include <cstdint>
#include <functional>

namespace korvel {

// Milliseconds since 1970-01-01 UTC.
using NowMs = std::function<std::int64_t()>;
std::int64_t systemNowMs();

}  // namespace korvel
