#pragma once
// The loopback HTTP server that carries the page: the built-in page files,
// the bound operations (POST /api/call/<Operation>) and the events as a
// Server-Sent Events stream (GET /api/events).
//
// Only this run's page gets in: it is opened once as /?t=<token> and then
// holds the token in a cookie; every /api/ request must carry the token
// (cookie or X-Korvel-Token header), name this server in its Host header
// (no DNS rebinding) and, for POST, come from this server's origin (no CSRF).
// These rules are checked on the request head, before any body is read, and
// a refused connection is closed. Strangers cannot keep the page from its
// calls either: heads are read by one thread within a deadline (see
// ConnectionGate), and requests that carry the token have workers of their
// own. Each connection carries one request.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "core/bridge.hpp"

namespace korvel {

struct PageServerOptions {
  int port = 0;  // 0: any free port
  // A comment line on every idle event stream at this interval, so a client
  // that went away is noticed and proxies keep the stream open.
  std::chrono::milliseconds heartbeat{15000};
  // How long a write to a client that does not read may block before its
  // connection is dropped.
  std::chrono::seconds writeTimeout{5};
  std::size_t eventQueueCapacity = EventHub::kDefaultCapacity;
  // Event streams hold a worker each; more than this are refused (503) so
  // that the calls always find a free worker.
  std::size_t maxEventStreams = 8;
  // The largest request body (413 above it, before reading when the length
  // is declared). The largest calls are SaveUIPrefs with up to 64 KiB of
  // JSON text, which grows to at most twice that as a JSON string, and the
  // profile and setup editors, which send a whole YAML text (the shipped
  // profiles are below 5 KiB) and a form. 1 MiB holds all of them with a
  // wide margin and keeps a runaway page from growing the program.
  std::size_t maxBodyBytes = 1024 * 1024;
  // Told the access token before anyone can use it (the debug log masks it).
  std::function<void(const std::string& token)> tokenMade;
};

// The port setting from the text of KORVEL_PORT: unset or empty is 0 (any
// free port); anything but a number from 0 to 65535 is an Invalid error.
[[nodiscard]] Result<int> pagePortSetting(const char* value);

class PageServer {
 public:
  explicit PageServer(Bridge& bridge, PageServerOptions options = {});
  ~PageServer();  // stops
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Binds 127.0.0.1, starts serving and returns the page address with the
  // access token ("http://127.0.0.1:<port>/?t=<token>") for the caller to
  // print or to open. Fails when the port cannot be bound or no random token
  // can be made. Starting twice is a programming fault.
  [[nodiscard]] Result<std::string> start();
  // Ends every event stream, closes the listening socket and joins all
  // workers (a call that is still running is waited for). Safe to repeat.
  void stop();
  // The bound port; 0 before start.
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel
