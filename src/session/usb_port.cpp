#include "session/usb_port.hpp"

#include <algorithm>
#include <cctype>

namespace korvel::session {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}
}  // namespace

std::string normaliseUsbId(std::string_view id) {
  if (id.starts_with("0x")) id.remove_prefix(2);
  if (id.starts_with("0X")) id.remove_prefix(2);
  return lower(id);
}

const SerialPortInfo* findUsbPort(const std::vector<SerialPortInfo>& ports, std::string_view vid,
                                  std::string_view pid, std::string_view serial) {
  for (const auto& port : ports) {
    if (!port.isUSB) continue;
    if (!vid.empty() && lower(port.vid) != vid) continue;
    if (!pid.empty() && lower(port.pid) != pid) continue;
    if (!serial.empty() && port.serial != serial) continue;
    return &port;
  }
  return nullptr;
}

}  // namespace korvel::session
