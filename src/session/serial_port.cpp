#include "session/serial_port.hpp"

// termios2 (arbitrary baud rates) lives in the kernel's headers, which clash
// with <termios.h>; this file talks to the port through ioctl only.
#include <asm/termbits.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "session/fd_wait.hpp"

namespace korvel::session {

namespace {

// The rates termios names; others are set with BOTHER and the number itself.
constexpr std::pair<int, tcflag_t> kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

tcflag_t speedCode(int baudRate) {
  for (auto [rate, code] : kStandardRates)
    if (rate == baudRate) return code;
  return BOTHER;
}

[[nodiscard]] Result<tcflag_t> sizeFlag(int dataBits) {
  switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
    default: return fail(ErrorKind::Invalid, fmt::format("invalid data bits {}", dataBits));
  }
}

tcflag_t parityFlags(Parity parity) {
  switch (parity) {
    case Parity::None: return 0;
    case Parity::Odd: return PARENB | PARODD;
    case Parity::Even: return PARENB;
    case Parity::Mark: return PARENB | PARODD | CMSPAR;
    case Parity::Space: return PARENB | CMSPAR;
  }
  return 0;
}

}  // namespace

Result<std::uint32_t> controlFlags(const SerialMode& mode) {
  auto size = sizeFlag(mode.dataBits);
  if (!size) return fail(size.error());
  tcflag_t flags = *size | parityFlags(mode.parity);
  // Linux has no setting for 1.5 stop bits: both map to CSTOPB, which a
  // 16550-type UART sends as 1.5 stop bits with 5 data bits and as 2 otherwise.
  if (mode.stopBits != StopBits::One) flags |= CSTOPB;
  return flags;
}

Result<std::unique_ptr<SerialPort>> SerialPort::open(const std::string& name,
                                                     const SerialMode& mode) {
  // Non-blocking so that opening never waits for carrier; reads wait in poll.
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(systemError(fmt::format("open {}", name), errno));
  std::unique_ptr<SerialPort> port(new SerialPort(fd, name));
  if (auto st = port->setMode(mode); !st) return fail(st.error());
  return port;
}

SerialPort::~SerialPort() {
  if (fd_ >= 0) ::close(fd_);
}

Error SerialPort::failure(std::string_view op, int code) const {
  return Error(ErrorKind::IO, fmt::format("{} {}: {}", op, name_, std::strerror(code)), code);
}

Status SerialPort::setMode(const SerialMode& mode) {
  auto flags = controlFlags(mode);
  if (!flags) return fail(Error::prefixed(fmt::format("serial port {}", name_), flags.error()));
  if (mode.baudRate <= 0) {
    return fail(ErrorKind::Invalid,
                fmt::format("serial port {}: invalid baud rate {}", name_, mode.baudRate));
  }
  termios2 t{};
  if (::ioctl(fd_, TCGETS2, &t) != 0) return fail(failure("get attributes of", errno));

  // Raw: no echo, no line editing, no signals, no translation of bytes.
  t.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  if (mode.parity != Parity::None) t.c_iflag |= INPCK;
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | CIBAUD | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD | *flags;
  // Input speed follows the output speed (CIBAUD left 0).
  t.c_cflag |= speedCode(mode.baudRate);
  t.c_ispeed = t.c_ospeed = static_cast<speed_t>(mode.baudRate);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::ioctl(fd_, TCSETS2, &t) != 0) return fail(failure("set attributes of", errno));
  return ok();
}

Status SerialPort::setReadTimeout(std::chrono::nanoseconds timeout) {
  readTimeout_ = std::max(timeout, std::chrono::nanoseconds::zero());
  return ok();
}

Result<std::size_t> SerialPort::read(std::span<char> buf) {
  if (fd_ < 0) return fail(ErrorKind::IO, fmt::format("read {}: port closed", name_));
  const auto deadline = readTimeout_ ? std::optional(Clock::now() + *readTimeout_) : std::nullopt;
  for (;;) {
    const int ready = waitReady(fd_, POLLIN, deadline);
    if (ready < 0) return fail(failure("read", errno));
    if (ready == 0) return 0;
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return static_cast<std::size_t>(n);
    // Readable but nothing to read: the line hung up (device unplugged).
    if (n == 0) return fail(ErrorKind::IO, fmt::format("read {}: port hung up", name_));
    if (errno != EAGAIN && errno != EINTR) return fail(failure("read", errno));
  }
}

Status SerialPort::write(std::string_view data) {
  if (fd_ < 0) return fail(ErrorKind::IO, fmt::format("write {}: port closed", name_));
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The descriptor is non-blocking: wait for room in the output buffer.
      if (waitReady(fd_, POLLOUT, std::nullopt) < 0) return fail(failure("write", errno));
      continue;
    }
    if (n < 0) return fail(failure("write", errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Status SerialPort::resetInputBuffer() {
  if (::ioctl(fd_, TCFLSH, TCIFLUSH) != 0) return fail(failure("reset input buffer of", errno));
  return ok();
}

Status SerialPort::close() {
  if (fd_ < 0) return ok();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(failure("close", errno));
  return ok();
}

}  // namespace korvel::session
