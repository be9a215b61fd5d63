#include "platform/serial_ports.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "base/text.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, without surrounding blanks.
std::optional<std::string> readAttribute(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return std::string(text::trim(line));
}

// Walks up from the tty's device to the USB device that carries
// idVendor/idProduct (the tty hangs off one of its interfaces).
void fillUsbIdentity(const fs::path& deviceLink, SerialPortInfo& info) {
  std::error_code ec;
  fs::path dir = fs::canonical(deviceLink, ec);
  if (ec) return;
  for (; !dir.empty(); dir = dir.parent_path()) {
    auto vid = readAttribute(dir / "idVendor");
    auto pid = readAttribute(dir / "idProduct");
    if (vid && pid) {
      info.isUSB = true;
      info.vid = *vid;
      info.pid = *pid;
      info.serial = readAttribute(dir / "serial").value_or("");
      return;
    }
    if (dir == dir.root_path()) return;
  }
}

}  // namespace

Result<std::vector<SerialPortInfo>> listSerialPorts(const SerialPortRoots& roots) {
  std::error_code ec;
  fs::directory_iterator it(roots.sysClassTty, ec);
  if (ec) {
    return fail(
        systemError(fmt::format("list serial ports: {}", roots.sysClassTty.string()), ec.value()));
  }
  std::vector<SerialPortInfo> ports;
  for (const auto& entry : it) {
    const fs::path deviceLink = entry.path() / "device";
    // Virtual terminals and pseudo-terminals have no device behind them.
    if (!fs::exists(deviceLink, ec)) continue;
    // The serial core reports type 0 for a port slot without a UART.
    if (readAttribute(entry.path() / "type") == "0") continue;
    SerialPortInfo info;
    info.name = (roots.dev / entry.path().filename()).string();
    fillUsbIdentity(deviceLink, info);
    ports.push_back(std::move(info));
  }
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.name < b.name; });
  return ports;
}

}  // namespace korvel
