#pragma once
// The floor of a query on a line-based peer: write a line, read a line on a
// plain socket, nothing else. Benchmarks report against it.
#include <string_view>

namespace korvel::test {

// Mean time in ns of one exchange of query with the peer on 127.0.0.1:port,
// over count exchanges. Throws std::runtime_error when the peer fails.
double rawRoundTripNs(int port, std::string_view query, int count);

}  // namespace korvel::test
