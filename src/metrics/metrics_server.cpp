#include "metrics/metrics_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>

#include <charconv>
#include <thread>

#include "metrics/exposition.hpp"

namespace korvel::metrics {

Result<ListenAddress> parseListenAddress(std::string_view text) {
  const auto bad = [&](std::string_view why) {
    return fail(ErrorKind::Invalid,
                fmt::format("metrics.listen \"{}\": {} (expected host:port, e.g. 127.0.0.1:9464)",
                            text, why));
  };
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return bad("no port");
  std::string_view host = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string_view::npos)
    return bad("an IPv6 address goes in brackets");
  int port = -1;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535)
    return bad("the port must be a number from 0 to 65535");
  const std::string h(host);
  in_addr v4{};
  in6_addr v6{};
  if (h != "localhost" && ::inet_pton(AF_INET, h.c_str(), &v4) != 1 &&
      ::inet_pton(AF_INET6, h.c_str(), &v6) != 1)
    return bad("the host must be an IP address or localhost");
  return ListenAddress{h, port};
}

bool isLoopback(const ListenAddress& address) {
  if (address.host == "localhost" || address.host == "::1") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, address.host.c_str(), &v4) == 1 &&
         (ntohl(v4.s_addr) >> 24) == 127;
}

struct MetricsServer::Impl {
  std::function<std::string()> render;
  httplib::Server server;
  std::jthread thread;
  int port = 0;
};

MetricsServer::MetricsServer(std::function<std::string()> render) : impl_(std::make_unique<Impl>()) {
  impl_->render = std::move(render);
  auto& s = impl_->server;
  // Without SO_REUSEPORT: a second process must not share the port.
  s.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // A scrape is one short request: nothing to read, little time to send it.
  s.set_payload_max_length(0);
  s.set_read_timeout(std::chrono::seconds(2));
  s.set_write_timeout(std::chrono::seconds(5));
  s.set_keep_alive_max_count(10);
  s.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(impl_->render(), kContentType);
  });
  // Read-only: every other method on /metrics, and every other path, is refused.
  const auto refuse = [](const httplib::Request& req, httplib::Response& res) {
    res.status = req.path == "/metrics" ? 405 : 404;
    if (res.status == 405) res.set_header("Allow", "GET");
    res.set_content(res.status == 405 ? "method not allowed\n" : "not found\n", "text/plain");
  };
  s.Post(".*", refuse);
  s.Put(".*", refuse);
  s.Delete(".*", refuse);
  s.Patch(".*", refuse);
  s.Options(".*", refuse);
  s.Get(".*", refuse);
}

MetricsServer::~MetricsServer() { stop(); }

Status MetricsServer::start(const ListenAddress& address) {
  const int bound = address.port == 0 ? impl_->server.bind_to_any_port(address.host)
                    : impl_->server.bind_to_port(address.host, address.port) ? address.port
                                                                              : -1;
  if (bound < 0)
    return fail(ErrorKind::IO, fmt::format("metrics: cannot listen on {}:{}", address.host,
                                           address.port));
  impl_->port = bound;
  impl_->thread = std::jthread([this] { impl_->server.listen_after_bind(); });
  return ok();
}

void MetricsServer::stop() {
  if (!impl_->thread.joinable()) return;
  impl_->server.stop();
  impl_->thread.join();
}

int MetricsServer::port() const { return impl_->port; }

}  // namespace korvel::metrics
