#pragma once
// A serial port as a transport connection. Every operation passes through to
// the port unchanged, except that a read whose time-out expired without data
// is reported as a time-out error, as the transport expects of any connection.
#include <memory>

#include "session/connection.hpp"
#include "session/serial_port.hpp"

namespace korvel::session {

class SerialConn final : public Connection, public SerialControl {
 public:
  explicit SerialConn(std::unique_ptr<SerialPort> port) : port_(std::move(port)) {}

  [[nodiscard]] Result<std::size_t> read(std::span<char> buf) override;
  [[nodiscard]] Status write(std::string_view data) override { return port_->write(data); }
  [[nodiscard]] Status close() override { return port_->close(); }
  [[nodiscard]] Status setReadTimeout(std::chrono::nanoseconds timeout) override {
    return port_->setReadTimeout(timeout);
  }
  [[nodiscard]] Status resetInputBuffer() override { return port_->resetInputBuffer(); }

 private:
  std::unique_ptr<SerialPort> port_;
};

}  // namespace korvel::session
