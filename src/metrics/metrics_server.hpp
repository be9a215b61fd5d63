#pragma once
// The read-only metrics listener, apart from the page server: GET /metrics
// only, on the address the configuration names. Off unless configured.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/listen_address.hpp"
#include "base/error.hpp"

namespace korvel::metrics {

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
