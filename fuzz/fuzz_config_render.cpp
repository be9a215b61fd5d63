// Whatever config.yaml the reader accepts, the program's own rewrite of it
// reads back as the same configuration, and rewriting that changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config_load.hpp"
#include "config/config_render.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = korvel::ParseConfig(text, "fuzz");
  if (!config) return 0;
  // The template writes the defaults that the record leaves implicit.
  korvel::Config expected = *config;
  if (expected.SMTP.PasswordEnv.empty()) expected.SMTP.PasswordEnv = korvel::kDefaultPasswordEnv;
  expected.Logging.EmailAtEnd = expected.Logging.SendsEmailAtEnd();
  expected.Logging.OutputsOffAtEnd = expected.Logging.SwitchesOutputsOff();

  const std::string rendered = korvel::renderConfigYAML(*config);
  auto reread = korvel::ParseConfig(rendered, "rendered");
  if (!reread || !(*reread == expected)) std::abort();
  if (korvel::renderConfigYAML(*reread) != rendered) std::abort();
  return 0;
}
