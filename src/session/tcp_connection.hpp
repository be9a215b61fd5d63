#pragma once
// A TCP client connection with read deadlines.
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "session/connection.hpp"
#include "session/name_lookup.hpp"

namespace korvel::session {

// "host:port", or "[host]:port" when the host holds a colon (an IPv6 address).
std::string joinHostPort(std::string_view host, int port);

// Connects as TcpConnection::dial does and hands the connected descriptor
// (blocking, close-on-exec) to the caller, who closes it.
[[nodiscard]] Result<int> dialSocket(std::string_view address, std::chrono::milliseconds timeout,
                                     std::stop_token stop = {},
                                     NameResolver& resolver = systemResolver());

class TcpConnection final : public Connection, public ReadDeadline {
 public:
  // Connects to address ("host:port" or "[v6-host]:port"), trying each
  // resolved address until one answers. The whole attempt, name lookup
  // included, is bounded by timeout (then an error of kind Timeout); a stop
  // request gives up a lookup still under way.
  [[nodiscard]] static Result<std::shared_ptr<TcpConnection>> dial(
      std::string_view address, std::chrono::milliseconds timeout, std::stop_token stop = {},
      NameResolver& resolver = systemResolver());
  ~TcpConnection() override;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  [[nodiscard]] Result<std::size_t> read(std::span<char> buf) override;
  [[nodiscard]] Status write(std::string_view data) override;
  [[nodiscard]] Status close() override;
  void setReadDeadline(Clock::time_point deadline) override { deadline_ = deadline; }

  [[nodiscard]] Status setNoDelay(bool on);
  [[nodiscard]] Status setKeepAlive(bool on);

 private:
  TcpConnection(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}
  Error failure(std::string_view op, int code) const;

  int fd_;
  std::string address_;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace korvel::session
