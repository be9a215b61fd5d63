// Any bytes given to the config.yaml reader give a Config or an error value,
// never a crash, a hang or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config_load.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = korvel::ParseConfig(text, "fuzz");
  if (config) {
    (void)config->SanityCheck();
    (void)config->COM.StopBits.String();
  }
  return 0;
}
