#pragma once
// The read-only metrics listener, apart from the page server: GET /metrics
// only, on the address the configuration names. Off unless configured.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvel::metrics {

struct ListenAddress {
  std::string host;  // an IP literal or "localhost"
  int port = 0;
};

// "127.0.0.1:9464", "[::1]:9464", "localhost:9464". Invalid with a reason otherwise.
[[nodiscard]] Result<ListenAddress> parseListenAddress(std::string_view text);
// True for the loopback addresses: anything else opens the metrics to the network.
bool isLoopback(const ListenAddress& address);

class MetricsServer {
 public:
  // render gives the exposition text of one scrape; called on the server's threads.
  explicit MetricsServer(std::function<std::string()> render);
  ~MetricsServer();  // stops
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Binds and starts serving; an error when the address is taken or invalid.
  [[nodiscard]] Status start(const ListenAddress& address);
  void stop();
  int port() const;  // the bound port (useful with port 0)

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::metrics
