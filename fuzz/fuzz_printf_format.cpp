// Any format text with any arguments must format without crashing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/printf_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first bytes choose up to four arguments (two bits of kind each and
  // one byte of value); the rest is the format.
  if (size < 2) return 0;
  const std::size_t count = data[0] % 5;
  if (size < 1 + count) return 0;
  std::vector<korvel::FmtArg> args;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = data[1 + i];
    switch (b & 3) {
      case 0: args.emplace_back(std::string(b >> 2, 'x')); break;
      case 1: args.emplace_back(static_cast<std::int64_t>(b) * -123456789); break;
      case 2: args.emplace_back(static_cast<double>(b) / 7.0 - 10.0); break;
      default: args.emplace_back((b & 4) != 0); break;
    }
  }
  const std::string_view format(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);
  const std::string out = korvel::formatPrintf(format, args);
  if (out.size() > 64 * (size + 1) + 8192 * (count + 1)) __builtin_trap();
  return 0;
}
