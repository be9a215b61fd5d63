#pragma once
// The serial ports present on this machine, with the USB identity of those
// that belong to a USB device.
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace korvel {

struct SerialPortInfo {
  std::string name;  // the device path to open, e.g. /dev/ttyACM0
  bool isUSB = false;
  // As the device reports them (hexadecimal without "0x"); empty when not USB
  // or not reported.
  std::string vid;
  std::string pid;
  std::string serial;
};

// Where the system describes its ttys and where their device nodes live;
// tests point these at a fake tree.
struct SerialPortRoots {
  std::filesystem::path sysClassTty = "/sys/class/tty";
  std::filesystem::path dev = "/dev";
};

// The ports sorted by name. Fails only when the tty class folder cannot be read.
[[nodiscard]] Result<std::vector<SerialPortInfo>> listSerialPorts(
    const SerialPortRoots& roots = {});

}  // namespace korvel
