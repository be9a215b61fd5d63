#pragma once
// Choosing the serial port of a USB instrument by vendor id, product id and
// serial number.
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_ports.hpp"

namespace korvel::session {

// Without one leading "0x", then one leading "0X", in lower case.
std::string normaliseUsbId(std::string_view id);

// The first USB port of the list that passes every non-empty filter; vid and
// pid are normalised already, serial is compared exactly. nullptr if none.
const SerialPortInfo* findUsbPort(const std::vector<SerialPortInfo>& ports, std::string_view vid,
                                  std::string_view pid, std::string_view serial);

}  // namespace korvel::session
