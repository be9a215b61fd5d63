/*
 * Brings USB ids to lower case and picks the first port of a list that fits; a filter "0x0ABC"
 * finds a port's "0ABC" only once normaliseUsbId has made it "0abc".
 */
#include "session/usb_port.hpp"

#include "base/text.hpp"

namespace korvel::session {

using text::toLower;

std::string normaliseUsbId(std::string_view id) {
  if (id.starts_with("0x")) id.remove_prefix(2);
  if (id.starts_with("0X")) id.remove_prefix(2);
  return toLower(id);
}

const SerialPortInfo* findUsbPort(const std::vector<SerialPortInfo>& ports, std::string_view vid,
                                  std::string_view pid, std::string_view serial) {
  for (const auto& port : ports) {
    if (!port.isUSB) continue;
    if (!vid.empty() && toLower(port.vid) != vid) continue;
    if (!pid.empty() && toLower(port.pid) != pid) continue;
    if (!serial.empty() && port.serial != serial) continue;
    // Points into the caller's vector, so it dangles once that vector is destroyed or reallocated.
    return &port;
  }
  return nullptr;
}

}  // namespace korvel::session
