#include "shell/page_server.hpp"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/embedded.hpp"
#include "shell/connection_gate.hpp"
#include "shell/page_access.hpp"

namespace korvel {
namespace {

// cpp-httplib 0.11 alone would give every accepted connection a worker for
// its whole life, give a request head no deadline as a whole, keep a
// connection open after refusing a request (and take its unread body for
// the next request) and read any other body whole before routing. So the
// server accepts and reads request heads itself (ConnectionGate), hands the
// library one request per connection through its protected process_request,
// and refuses on the parsed head in the pre-routing handler, which the
// library runs before it reads a body.

// Workers for requests that carry the token. An event stream holds one for
// its whole life and a call holds one while it runs (SMTP or a time-out
// measurement can take half a minute), so there are far more than the page
// ever uses at once.
constexpr std::size_t kWorkers = 32;
// Workers for requests without the token: the page files for a browser that
// has no cookie yet, and refusals. These are all that strangers can hold.
constexpr std::size_t kStrangerWorkers = 4;
// Requests without the token that may wait for those workers or be served by
// them; the gate answers more with 503 at once.
constexpr std::size_t kStrangerRequests = 16;
// How long one read of a request body may wait for data.
constexpr auto kReadTimeout = std::chrono::seconds(5);
constexpr int kBacklog = 128;
constexpr std::size_t kReadChunk = 4096;

std::string contentType(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  return "application/octet-stream";
}

void answerError(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(toJsonText({{"error", text}}), "application/json");
}

int statusFor(const Error& e) {
  if (e.is(ErrorKind::NotFound)) return 404;
  if (e.is(ErrorKind::Invalid)) return 400;
  return 500;
}

bool writeText(httplib::DataSink& sink, const std::string& text) {
  return sink.write(text.data(), text.size());
}

// Waits until fd is ready for events, at most timeout; false on time-out or
// error.
bool waitFor(int fd, short events, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// One connection as the library's stream, starting with the bytes the gate
// has read already. Without the token a request may not read from the
// socket at all: everything the server does for a stranger needs no more
// than the head.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::string received, bool mayRead,
                   std::chrono::milliseconds writeTimeout)
      : fd_(fd), buffer_(std::move(received)), mayRead_(mayRead), writeTimeout_(writeTimeout) {}

  bool is_readable() const override {
    return offset_ < buffer_.size() || (mayRead_ && waitFor(fd_, POLLIN, kReadTimeout));
  }
  bool is_writable() const override { return waitFor(fd_, POLLOUT, writeTimeout_) && alive(); }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ == buffer_.size()) {
      if (!mayRead_) return -1;
      buffer_.resize(kReadChunk);
      offset_ = 0;
      ssize_t n = -1;
      while (n < 0 && waitFor(fd_, POLLIN, kReadTimeout)) {
        n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
      }
      buffer_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      if (n <= 0) return n;
    }
    const std::size_t count = std::min(size, buffer_.size() - offset_);
    std::memcpy(ptr, buffer_.data() + offset_, count);
    offset_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    while (is_writable()) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
    }
    return -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  // False once the client has closed its side: an event stream stops then.
  bool alive() const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  template <class Query>
  void address(Query query, std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (query(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(addr.sin_port);
  }

  const int fd_;
  std::string buffer_;
  std::size_t offset_ = 0;
  const bool mayRead_;
  const std::chrono::milliseconds writeTimeout_;
};

// The library parses, routes and answers; accepting and workers are ours
// (see ConnectionGate), so the server serves one connection through the
// library's own request processing.
class Router : public httplib::Server {
 public:
  void serve(httplib::Stream& stream) {
    bool closed = false;
    (void)process_request(stream, true, closed, nullptr);
  }
  // The library ends chunked responses (the event streams) once its socket
  // is invalid; it never uses the socket otherwise, as it does not accept.
  void open(int listenFd) { svr_sock_ = listenFd; }
  void close() { svr_sock_ = INVALID_SOCKET; }
};

// A listening socket on 127.0.0.1:port (0: any free port) and its port.
Result<std::pair<int, int>> listenOn(int port) {
  const auto failed = [port](int code) {
    const Error cause = systemError("", code);
    return fail(Error(
        ErrorKind::IO,
        fmt::format("page server: cannot listen on 127.0.0.1:{}: {}", port, cause.text()), code));
  };
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed(errno);
  // Only SO_REUSEADDR: SO_REUSEPORT would let a second program bind the same
  // port and take over part of the connections.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, kBacklog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int code = errno;
    ::close(fd);
    return failed(code);
  }
  return std::pair{fd, static_cast<int>(ntohs(addr.sin_port))};
}

}  // namespace

Result<int> pagePortSetting(const char* value) {
  std::string_view text = value ? value : "";
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return 0;
  int port = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
    return fail(ErrorKind::Invalid,
                fmt::format("KORVEL_PORT must be a port number from 0 to 65535, not \"{}\"", text));
  return port;
}

struct PageServer::Impl {
  Impl(Bridge& b, PageServerOptions o) : bridge(b), options(o) {}

  void configure();
  bool refuse(const httplib::Request& req, httplib::Response& res) const;
  void answerTooLarge(httplib::Response& res) const {
    answerError(res, 413,
                fmt::format("the request body is larger than {} bytes", options.maxBodyBytes));
  }
  void admit(int fd, std::string received);
  void serve(int fd, std::string received, bool withToken);
  void servePage(const std::string& key, httplib::Response& res) const;
  void serveCall(const httplib::Request& req, const httplib::ContentReader& read,
                 httplib::Response& res) const;
  void serveEvents(httplib::Response& res);
  void forgetStream(const std::shared_ptr<EventQueue>& queue);

  Bridge& bridge;
  const PageServerOptions options;
  Router router;
  bool started = false;
  bool running = false;
  std::optional<PageAccess> access;  // set once bound
  std::atomic<int> port{0};
  std::unique_ptr<httplib::ThreadPool> workers, strangerWorkers;
  std::atomic<std::size_t> strangerRequests{0};
  std::atomic<bool> closing{false};
  std::unique_ptr<ConnectionGate> gate;

  std::mutex streamsMu;  // guards streams and stopping
  std::condition_variable streamsGone;
  std::vector<std::shared_ptr<EventQueue>> streams;
  bool stopping = false;
};

void PageServer::Impl::configure() {
  // Every rule that needs the head only is checked before the body is read:
  // before routing, and before a client that asks is told to send its body
  // (Expect: 100-continue).
  router.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return refuse(req, res) ? httplib::Server::HandlerResponse::Handled
                            : httplib::Server::HandlerResponse::Unhandled;
  });
  router.set_expect_100_continue_handler(
      [this](const httplib::Request& req, httplib::Response& res) {
        return refuse(req, res) ? res.status : 100;
      });

  router.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("t")) return servePage("page/index.html", res);
    // The one-time hand-over: token from the printed address into a cookie,
    // then the address bar drops the token.
    if (!access->tokenMatches(req.get_param_value("t"))) {
      res.status = 403;
      res.set_content(
          "This page address is not valid (any more). Use the address printed at start.",
          "text/plain; charset=utf-8");
      return;
    }
    res.set_header("Set-Cookie", access->cookie());
    res.set_header("Cache-Control", "no-store");
    res.set_redirect("/", 303);
  });
  router.Get(R"(/assets/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    servePage("page/assets/" + req.matches[1].str(), res);
  });
  // With a content reader the handler reads the body itself, so it can stop
  // at the limit (a chunked body declares no length beforehand).
  router.Post(R"(/api/call/(.*))",
              [this](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& read) { serveCall(req, read, res); });
  router.Get("/api/events",
             [this](const httplib::Request&, httplib::Response& res) { serveEvents(res); });
}

// Answers a request that is refused on its head alone; false when it may go on.
bool PageServer::Impl::refuse(const httplib::Request& req, httplib::Response& res) const {
  if (req.path.starts_with("/api/")) {
    auto why =
        access->refusal(req.method, req.get_header_value("Host"), req.get_header_value("Origin"),
                        req.get_header_value("Cookie"), req.get_header_value("X-Korvel-Token"));
    if (why) {
      answerError(res, 403, *why);
      return true;
    }
  }
  // Calls are the only requests with a body; the library would read any
  // other body whole before it answers.
  const bool callPath = req.path.starts_with("/api/call/");
  const bool call = callPath && req.method == "POST";
  if (!call && req.method != "GET" && req.method != "HEAD") {
    answerError(res, 405, fmt::format("{} is not allowed here", req.method));
    res.set_header("Allow", callPath ? "POST" : "GET, HEAD");
    return true;
  }
  // The same reading of the length as the library's own.
  if (call && req.has_header("Content-Length") &&
      req.get_header_value<std::uint64_t>("Content-Length") > options.maxBodyBytes) {
    answerTooLarge(res);
    return true;
  }
  return false;
}

// On the gate's thread: a connection with a complete head goes to a worker.
void PageServer::Impl::admit(int fd, std::string received) {
  const std::string_view head = std::string_view(received).substr(0, received.find("\r\n\r\n"));
  if (access->carriesToken(head)) {
    workers->enqueue([this, fd, received = std::move(received)]() mutable {
      serve(fd, std::move(received), true);
    });
    return;
  }
  if (strangerRequests.fetch_add(1) >= kStrangerRequests) {
    --strangerRequests;
    return gate->answer(fd, 503, "too many requests without the access token");
  }
  strangerWorkers->enqueue([this, fd, received = std::move(received)]() mutable {
    serve(fd, std::move(received), false);
    --strangerRequests;
  });
}

void PageServer::Impl::serve(int fd, std::string received, bool withToken) {
  if (closing) {
    ::close(fd);
    return;
  }
  ConnectionStream stream(fd, std::move(received), withToken, options.writeTimeout);
  router.serve(stream);
  gate->closeGently(fd);
}

void PageServer::Impl::servePage(const std::string& key, httplib::Response& res) const {
  auto data = embedded::find(key);
  if (!data) {
    res.status = 404;
    res.set_content("not found", "text/plain; charset=utf-8");
    return;
  }
  // File names are fixed (no content hash), so the browser must ask again
  // each time or it would keep an old page after an update.
  res.set_header("Cache-Control", "no-cache");
  res.set_content(data->data(), data->size(), contentType(key));
}

void PageServer::Impl::serveCall(const httplib::Request& req, const httplib::ContentReader& read,
                                 httplib::Response& res) const {
  const std::string name = req.matches[1].str();
  std::string body;
  bool tooLarge = false;
  const bool complete = read([&](const char* data, std::size_t size) {
    tooLarge = body.size() + size > options.maxBodyBytes;
    if (!tooLarge) body.append(data, size);
    return !tooLarge;
  });
  if (tooLarge) return answerTooLarge(res);
  if (!complete)
    return answerError(res, 400, fmt::format("{}: the request body was cut off", name));
  if (!bridge.operations.contains(name))
    return answerError(res, 404, fmt::format("unknown operation {}", name));
  nlohmann::json args;
  try {
    args = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return answerError(res, 400,
                       fmt::format("{}: the request body is not JSON: {}", name, jsonErrorText(e)));
  }
  auto result = bridge.operations.call(name, args);
  if (!result) return answerError(res, statusFor(result.error()), result.error().text());
  res.set_header("Cache-Control", "no-store");
  res.set_content(toJsonText(*result), "application/json");
}

void PageServer::Impl::serveEvents(httplib::Response& res) {
  std::shared_ptr<EventQueue> queue;
  {
    std::lock_guard lock(streamsMu);
    if (stopping) return answerError(res, 503, "the program is shutting down");
    if (streams.size() >= options.maxEventStreams)
      return answerError(res, 503, "too many event streams");
    queue = bridge.events.subscribe(options.eventQueueCapacity);
    streams.push_back(queue);
  }
  res.set_header("Cache-Control", "no-cache");
  const auto heartbeat = options.heartbeat;
  // Exactly this content type: anything longer would let the library
  // compress the stream, which holds events back in the compressor.
  res.set_chunked_content_provider(
      "text/event-stream",
      [queue, heartbeat, greeted = false](std::size_t, httplib::DataSink& sink) mutable {
        if (!greeted) {
          greeted = true;
          // How long a browser waits before it reconnects a dropped stream.
          return writeText(sink, "retry: 2000\n\n");
        }
        auto event = queue->next(std::chrono::steady_clock::now() + heartbeat);
        if (event)
          return writeText(sink, fmt::format("event: {}\ndata: {}\n\n", event->name, event->data));
        if (queue->closed()) {
          // Shut-down, or the client fell too far behind: end the stream
          // cleanly; a browser that is still there reconnects.
          sink.done();
          return true;
        }
        return writeText(sink, ": heartbeat\n\n");
      },
      [this, queue](bool) { forgetStream(queue); });
}

void PageServer::Impl::forgetStream(const std::shared_ptr<EventQueue>& queue) {
  bridge.events.unsubscribe(queue);
  std::lock_guard lock(streamsMu);
  std::erase(streams, queue);
  streamsGone.notify_all();
}

PageServer::PageServer(Bridge& bridge, PageServerOptions options)
    : impl_(std::make_unique<Impl>(bridge, options)) {}

PageServer::~PageServer() {
  stop();
}

Result<std::string> PageServer::start() {
  Impl& s = *impl_;
  if (std::exchange(s.started, true)) throw std::logic_error("PageServer started twice");
  auto token = newAccessToken();
  if (!token) return fail(token.error());
  if (s.options.tokenMade) s.options.tokenMade(*token);
  auto listening = listenOn(s.options.port);
  if (!listening) return fail(listening.error());
  const auto [listenFd, port] = *listening;

  s.configure();
  s.access.emplace(port, std::move(*token));
  s.port = port;
  s.router.open(listenFd);
  s.workers = std::make_unique<httplib::ThreadPool>(kWorkers);
  s.strangerWorkers = std::make_unique<httplib::ThreadPool>(kStrangerWorkers);
  s.running = true;
  auto gate = ConnectionGate::open(listenFd, GateLimits{}, [&s](int fd, std::string received) {
    s.admit(fd, std::move(received));
  });
  if (!gate) {
    stop();
    return fail(gate.error());
  }
  s.gate = std::move(*gate);
  return fmt::format("http://127.0.0.1:{}/?t={}", port, s.access->token());
}

void PageServer::stop() {
  Impl& s = *impl_;
  {
    std::unique_lock lock(s.streamsMu);
    s.stopping = true;
    for (auto& queue : s.streams) queue->close();
    // Each stream writes its closing chunk first: once the library is
    // stopping it cuts a stream off without one, and the client would see a
    // broken connection instead of the end of the stream.
    s.streamsGone.wait_for(lock, s.options.writeTimeout + std::chrono::seconds(1),
                           [&] { return s.streams.empty(); });
  }
  if (!std::exchange(s.running, false)) return;
  s.closing = true;
  s.router.close();
  if (s.gate) s.gate->stop();
  // Requests still waiting for a worker are closed unserved; one that runs
  // is waited for.
  s.workers->shutdown();
  s.strangerWorkers->shutdown();
}

int PageServer::port() const {
  return impl_->port;
}

}  // namespace korvel
