/*
 * Runs an HTTP listener on its own thread and answers GET /metrics with whatever the render
 * callback returns. The constructor sets the options and routes, start() binds and then launches
 * the thread, and stop() ends the listening and joins it. Binding happens on the caller's thread
 * so that a failure can be returned from start().
 */
#include "metrics/metrics_server.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>

#include <thread>

#include "metrics/exposition.hpp"

namespace korvel::metrics {

// Keeps httplib out of the header.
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
    // SO_REUSEADDR lets a restarted program bind again while old connections are still in
    // TIME_WAIT.
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // A scrape is one short request: nothing to read, little time to send it.
  s.set_payload_max_length(0);
  s.set_read_timeout(std::chrono::seconds(2));
  s.set_write_timeout(std::chrono::seconds(5));
  s.set_keep_alive_max_count(10);
  // Runs at request time, so the text is built anew for each scrape. The captured this stays valid
  // because the class can be neither copied nor moved.
  s.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(impl_->render(), kContentType);
  });
  // Read-only: every other method on /metrics, and every other path, is refused.
  const auto refuse = [](const httplib::Request& req, httplib::Response& res) {
    // POST /metrics gives 405 with an Allow header; GET / gives 404.
    res.status = req.path == "/metrics" ? 405 : 404;
    if (res.status == 405) res.set_header("Allow", "GET");
    res.set_content(res.status == 405 ? "method not allowed\n" : "not found\n", "text/plain");
  };
  s.Post(".*", refuse);
  s.Put(".*", refuse);
  s.Delete(".*", refuse);
  s.Patch(".*", refuse);
  s.Options(".*", refuse);
  // Must be registered after the /metrics route: httplib takes the first matching handler, and
  // this pattern matches that path too.
  s.Get(".*", refuse);
}

// The jthread alone would not do: its destructor joins, but its stop request means nothing to
// httplib, so the server has to be stopped first.
MetricsServer::~MetricsServer() { stop(); }

Status MetricsServer::start(const ListenAddress& address) {
  // Port 0 lets the system choose, and the chosen port is returned. A fixed port yields itself,
  // and -1 stands for failure in both cases.
  const int bound = address.port == 0 ? impl_->server.bind_to_any_port(address.host)
                    : impl_->server.bind_to_port(address.host, address.port) ? address.port
                                                                              : -1;
  if (bound < 0)
    return fail(ErrorKind::IO, fmt::format("metrics: cannot listen on {}:{}", address.host,
                                           address.port));
  impl_->port = bound;
  // listen_after_bind() blocks until the server is stopped, hence the thread.
  impl_->thread = std::jthread([this] { impl_->server.listen_after_bind(); });
  return ok();
}

void MetricsServer::stop() {
  // Makes a repeated stop(), or one without a successful start(), do nothing.
  if (!impl_->thread.joinable()) return;
  impl_->server.stop();
  impl_->thread.join();
}

int MetricsServer::port() const { return impl_->port; }

}  // namespace korvel::metrics
