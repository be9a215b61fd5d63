#pragma once
// The floor of a query on a line-based peer: write a line, read a line on a
// plain socket, nothing else. Benchmarks report against it.
#include <string>
#include <string_view>

namespace korvel::test {

// A plain blocking TCP client of a peer on 127.0.0.1:port (no-delay on).
class RawClient {
 public:
  // Throws std::runtime_error when the peer cannot be reached.
  explicit RawClient(int port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // The time in ns of one exchange: query and a line feed out, one reply
  // line back. Throws std::runtime_error when the peer fails.
  double exchangeNs(std::string_view query);

 private:
  int fd_ = -1;
  std::string line_;
};

// Mean time in ns of one exchange of query with the peer on 127.0.0.1:port,
// over count exchanges. Throws std::runtime_error when the peer fails.
double rawRoundTripNs(int port, std::string_view query, int count);

}  // namespace korvel::test
