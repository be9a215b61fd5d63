#include "shell/page_server.hpp"

#include <fmt/core.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/embedded.hpp"
#include "shell/page_access.hpp"

namespace korvel {
namespace {

// Workers for connections. An event stream holds one for its whole life and
// a call holds one while it runs (SMTP or a time-out measurement can take
// half a minute), so there are far more than the page ever uses at once.
constexpr std::size_t kWorkers = 32;
// An idle keep-alive connection holds its worker this long; it also bounds
// how long stop() waits for idle browser connections.
constexpr time_t kKeepAliveSeconds = 2;
// How long start() waits for the accept loop to come up.
constexpr auto kStartWait = std::chrono::seconds(10);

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
  void servePage(const std::string& key, httplib::Response& res) const;
  void serveCall(const httplib::Request& req, httplib::Response& res) const;
  void serveEvents(httplib::Response& res);
  void forgetStream(const std::shared_ptr<EventQueue>& queue);

  Bridge& bridge;
  const PageServerOptions options;
  httplib::Server server;
  bool started = false;
  std::optional<PageAccess> access;  // set once bound
  std::atomic<int> port{0};
  std::atomic<bool> listenerEnded{false};
  std::jthread listener;

  std::mutex streamsMu;  // guards streams and stopping
  std::condition_variable streamsGone;
  std::vector<std::shared_ptr<EventQueue>> streams;
  bool stopping = false;
};

void PageServer::Impl::configure() {
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // The library's default also sets SO_REUSEPORT, which lets a second
  // program bind the same port and take over part of the connections.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_write_timeout(options.writeTimeout.count());

  // The access rules run before anything of an API request is read.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!req.path.starts_with("/api/")) return httplib::Server::HandlerResponse::Unhandled;
    auto why =
        access->refusal(req.method, req.get_header_value("Host"), req.get_header_value("Origin"),
                        req.get_header_value("Cookie"), req.get_header_value("X-Korvel-Token"));
    if (!why) return httplib::Server::HandlerResponse::Unhandled;
    answerError(res, 403, *why);
    return httplib::Server::HandlerResponse::Handled;
  });

  server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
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
  server.Get(R"(/assets/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    servePage("page/assets/" + req.matches[1].str(), res);
  });
  server.Post(R"(/api/call/(.*))",
              [this](const httplib::Request& req, httplib::Response& res) { serveCall(req, res); });
  server.Get("/api/events",
             [this](const httplib::Request&, httplib::Response& res) { serveEvents(res); });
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

void PageServer::Impl::serveCall(const httplib::Request& req, httplib::Response& res) const {
  const std::string name = req.matches[1].str();
  if (!bridge.operations.contains(name))
    return answerError(res, 404, fmt::format("unknown operation {}", name));
  nlohmann::json args;
  try {
    args = nlohmann::json::parse(req.body);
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

  s.configure();
  int port = s.options.port;
  if (port == 0) {
    port = s.server.bind_to_any_port("127.0.0.1");
  } else if (!s.server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0)
    return fail(ErrorKind::IO,
                fmt::format("page server: cannot listen on 127.0.0.1:{}", s.options.port));
  s.access.emplace(port, std::move(*token));
  s.port = port;
  s.listener = std::jthread([&s] {
    s.server.listen_after_bind();
    s.listenerEnded = true;
  });
  // The library's stop() does nothing until its accept loop runs, so wait
  // for that; then stop() can never miss it.
  const auto until = std::chrono::steady_clock::now() + kStartWait;
  while (!s.server.is_running() && !s.listenerEnded && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!s.server.is_running()) {
    stop();
    return fail(ErrorKind::IO, "page server: the accept loop did not start");
  }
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
  if (!s.listener.joinable()) return;
  s.server.stop();
  s.listener.join();
}

int PageServer::port() const {
  return impl_->port;
}

}  // namespace korvel
