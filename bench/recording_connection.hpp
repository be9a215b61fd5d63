#pragma once
// A TCP connection to a loopback peer that tells an observer when each write
// starts and ends, for benchmarks that split a query's time into waiting
// before the write and the round trip after it.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "session/tcp_connection.hpp"

namespace korvel::bench {

class RecordingConnection final : public session::Connection, public session::ReadDeadline {
 public:
  enum class Moment { WriteStart, WriteEnd };
  using Observer = std::function<void(Moment, std::string_view data)>;

  // Dials 127.0.0.1:port with no-delay on, as the transport does; throws
  // std::runtime_error when that fails.
  RecordingConnection(int port, Observer observer) : observer_(std::move(observer)) {
    auto tcp =
        session::TcpConnection::dial("127.0.0.1:" + std::to_string(port), std::chrono::seconds(5));
    if (!tcp) throw std::runtime_error(tcp.error().text());
    (void)(*tcp)->setNoDelay(true);
    inner_ = std::move(*tcp);
  }

  Result<std::size_t> read(std::span<char> buf) override { return inner_->read(buf); }
  Status write(std::string_view data) override {
    observer_(Moment::WriteStart, data);
    auto st = inner_->write(data);
    observer_(Moment::WriteEnd, data);
    return st;
  }
  Status close() override { return inner_->close(); }
  void setReadDeadline(session::Clock::time_point deadline) override {
    inner_->setReadDeadline(deadline);
  }

 private:
  std::shared_ptr<session::TcpConnection> inner_;
  Observer observer_;
};

}  // namespace korvel::bench
