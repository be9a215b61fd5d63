#include "support/raw_round_trip.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace korvel::test {

double rawRoundTripNs(int port, std::string_view query, int count) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("baseline socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("baseline connect failed");
  }
  const std::string line = std::string(query) + "\n";
  char buf[256];
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      ::close(fd);
      throw std::runtime_error("baseline write failed");
    }
    for (bool done = false; !done;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(fd);
        throw std::runtime_error("baseline read failed");
      }
      done = buf[n - 1] == '\n';
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ::close(fd);
  return std::chrono::duration<double, std::nano>(elapsed).count() / count;
}

}  // namespace korvel::test
