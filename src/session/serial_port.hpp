#pragma once
// An open serial port (termios), raw 8-bit transparent, with a per-read
// time-out.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvel::session {

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };

struct SerialMode {
  int baudRate = 9600;  // any rate the driver accepts, standard or not
  int dataBits = 8;     // 5 to 8
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
};

// The termios control flags for character size, parity and stop bits.
// Fails for data bits outside 5 to 8.
[[nodiscard]] Result<std::uint32_t> controlFlags(const SerialMode& mode);

class SerialPort {
 public:
  [[nodiscard]] static Result<std::unique_ptr<SerialPort>> open(const std::string& name,
                                                                const SerialMode& mode);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Waits up to the read time-out for data; returns 0 when it expired
  // without data. A port that hung up or vanished is an error.
  [[nodiscard]] Result<std::size_t> read(std::span<char> buf);
  [[nodiscard]] Status write(std::string_view data);
  [[nodiscard]] Status close();
  [[nodiscard]] Status setMode(const SerialMode& mode);
  // Bounds each single read; until set, a read waits for data without limit.
  [[nodiscard]] Status setReadTimeout(std::chrono::nanoseconds timeout);
  // Throws away what the system received but nobody read yet.
  [[nodiscard]] Status resetInputBuffer();

 private:
  SerialPort(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Error failure(std::string_view op, int code) const;

  int fd_;
  std::string name_;
  std::optional<std::chrono::nanoseconds> readTimeout_;
};

}  // namespace korvel::session
