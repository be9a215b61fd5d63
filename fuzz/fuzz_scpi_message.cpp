// Any bytes sent to the strict simulated instrument, line by line, give
// responses or queued errors, never a crash, a hang or undefined behaviour;
// a response is always one line. Lines of odd length leave their response
// unread, so the next message interrupts it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/embedded.hpp"
#include "profile/scpi_config.hpp"
#include "scpi/message.hpp"
#include "sim/strict_instrument.hpp"

namespace {

std::shared_ptr<const korvel::SCPIConfig> profileOf(const korvel::sim::strict::Dialect& d) {
  const std::string name(d.profile);
  auto cfg = korvel::ParseSCPIConfig(*korvel::embedded::find("devices/" + name), name);
  return std::make_shared<const korvel::SCPIConfig>(std::move(*cfg));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& dialects = korvel::sim::strict::dialects();
  const auto& dialect = dialects[data[0] % dialects.size()];
  static std::vector<std::shared_ptr<const korvel::SCPIConfig>> profiles;
  if (profiles.empty())
    for (const auto& d : dialects) profiles.push_back(profileOf(d));
  korvel::sim::StrictInstrument inst(profiles[data[0] % dialects.size()], dialect,
                                     std::string(dialect.identity), 1);
  auto link = inst.connect();

  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

    korvel::scpi::MessageReader reader(line);
    korvel::scpi::ProgramUnit unit;
    std::size_t units = 0;
    for (auto more = reader.next(unit); more && *more; more = reader.next(unit))
      if (++units > line.size()) __builtin_trap();  // every unit takes at least a byte

    link->message(line);
    if (line.size() % 2 == 1) continue;
    if (auto response = link->takeResponse(); response && response->find('\n') != std::string::npos)
      __builtin_trap();
  }
  return 0;
}
