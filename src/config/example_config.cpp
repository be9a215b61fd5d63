#include "config/example_config.hpp"

#include "platform/atomic_file.hpp"
#include "platform/embedded.hpp"

namespace korvel {

std::string_view exampleConfigText() {
  // Built into every executable; a build without it is broken.
  return embedded::find("config.example.yaml").value();
}

Status writeExampleConfig(const std::filesystem::path& path) {
  return writeFileAtomic(path, exampleConfigText(), 0644);
}

}  // namespace korvel
