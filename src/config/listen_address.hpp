#pragma once
// A listening address written as host:port (the metrics listener's setting).
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvel {

struct ListenAddress {
  std::string host;  // an IP literal or "localhost"
  int port = 0;
};

// "127.0.0.1:9464", "[::1]:9464", "localhost:9464". Invalid with a reason otherwise.
[[nodiscard]] Result<ListenAddress> parseListenAddress(std::string_view text);
// True for the loopback addresses: anything else opens the listener to the network.
bool isLoopback(const ListenAddress& address);

}  // namespace korvel
