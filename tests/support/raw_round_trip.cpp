/*
 * Times bare exchanges with a line-based peer. RawClient connects once, exchangeNs sends a query
 * and blocks until the reply's line feed, and rawRoundTripNs averages many exchanges on one
 * connection, so connecting does not count towards the mean.
 */
#include "support/raw_round_trip.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace korvel::test {

RawClient::RawClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("baseline socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // Without this, Nagle's algorithm could hold back a small write and add the wait to the measured
  // time.
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error("baseline connect failed");
  }
}

RawClient::~RawClient() {
  ::close(fd_);
}

double RawClient::exchangeNs(std::string_view query) {
  // Built before the clock starts, in a member whose capacity is reused, so preparing the query is
  // not timed.
  line_.assign(query).push_back('\n');
  char buf[256];
  const auto start = std::chrono::steady_clock::now();
  if (::send(fd_, line_.data(), line_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line_.size()))
    throw std::runtime_error("baseline write failed");
  for (bool done = false; !done;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) throw std::runtime_error("baseline read failed");
    // A reply split into "1.2" and "3\n" takes two reads.
    done = buf[n - 1] == '\n';
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
      .count();
}

double rawRoundTripNs(int port, std::string_view query, int count) {
  RawClient client(port);
  double total = 0;
  for (int i = 0; i < count; ++i) total += client.exchangeNs(query);
  return total / count;
}

}  // namespace korvel::test
