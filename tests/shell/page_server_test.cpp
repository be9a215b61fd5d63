/*
 * Exercises the page server over real loopback connections. The fixture binds a few operations,
 * starts the server and reads port and token from the address it returns, so start() must run
 * before the request helpers are used. Ordinary requests go through httplib; a raw socket serves
 * where a test has to stop halfway, leave an answer unread or see the connection close. Event
 * streams are read on their own threads, and tests wait for the listener count before they rely on
 * a stream. The last test covers only the parsing of the port setting.
 */
#include "shell/page_server.hpp"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <regex>

#include "platform/embedded.hpp"

namespace korvel {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Polls cond until it holds or the bound passes.
template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds bound = 10s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  // The condition is tried before the clock is read, so one that already holds passes whatever the
  // bound.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A TCP connection to the server that the test drives byte by byte.
class RawConnection {
 public:
  explicit RawConnection(int port, int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // Has to come before connect(), because TCP settles its window scaling in the handshake. A
    // small buffer makes the server's writes stall early when the test does not read; 0 keeps the
    // system's default.
    if (receiveBuffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Success means that the kernel took the connection, not that the server has accepted or
    // looked at it yet.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool send(const std::string& text) {
    // MSG_NOSIGNAL makes writing to a closed connection fail with an error; without it SIGPIPE
    // could end the whole test program. A partial write counts as failure too.
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Everything the server sends until it closes the connection, or until the
  // bound passes (then closedByServer() stays false).
  std::string receive(std::chrono::milliseconds bound = 10s) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
      // Worked out anew in each round, so the bound covers the whole answer and not each piece of
      // it.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return text;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close, a negative value an error such as a reset. Both count as closed,
      // because a server that closes with unread input may cause a reset.
      if (n <= 0) {
        closed_ = true;
        return text;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  bool closedByServer() const { return closed_; }
  // Nothing has arrived, not even the end of the connection.
  bool quiet() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

// Reads GET /api/events on its own thread and splits the stream into frames.
class EventStreamClient {
 public:
  // The thread starts while the constructor is still running and uses the mutex, the text and the
  // flags at once. They are declared before reader_ and are therefore already built.
  EventStreamClient(int port, httplib::Headers headers)
      : reader_([this, port, headers](std::stop_token stop) {
          httplib::Client cli("127.0.0.1", port);
          // Limits the silence between two reads, not the length of the stream; heartbeats keep a
          // healthy stream from reaching it.
          cli.set_read_timeout(30, 0);
          auto res = cli.Get("/api/events", headers, [&](const char* data, size_t size) {
            std::lock_guard lock(mu_);
            raw_.append(data, size);
            cv_.notify_all();
            // Returning false makes httplib give up the request. The flag is only looked at when
            // data arrives, so a quiet reader notices a stop at the next heartbeat.
            return !stop.stop_requested();
          });
          std::lock_guard lock(mu_);
          ended_ = true;
          // Get() comes back only once the stream is over. -1 marks a request without a complete
          // response, which lets a test tell a broken connection from an orderly end with 200.
          status_ = res ? res->status : -1;
          cv_.notify_all();
        }) {}
  // Only sets the flag; the join follows when reader_ is destroyed.
  ~EventStreamClient() { reader_.request_stop(); }

  // Waits until the received text satisfies cond, at most bound.
  template <class Cond>
  bool waitFor(Cond cond, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mu_);
    // cond runs with mu_ held, so it must work on the text it is given and not call raw() or
    // status(), which lock the same mutex.
    return cv_.wait_for(lock, bound, [&] { return cond(raw_); });
  }
  bool waitForEvent(const std::string& name, const std::string& data) {
    // The blank line belongs to the match: data "3" is not found in a frame that carries "30".
    const std::string frame = "event: " + name + "\ndata: " + data + "\n\n";
    return waitFor([&](const std::string& raw) { return raw.find(frame) != std::string::npos; });
  }
  bool waitForEnd(std::chrono::milliseconds bound = 30s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return ended_; });
  }
  std::string raw() {
    std::lock_guard lock(mu_);
    return raw_;
  }
  int status() {
    std::lock_guard lock(mu_);
    return status_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string raw_;
  bool ended_ = false;
  int status_ = 0;
  std::jthread reader_;  // last: stops before the fields above go
};

class PageServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge.operations.bind("Add", [this](const json& args) {
      // Counted before the arguments are read, so a call with a bad argument still shows up as
      // having reached the handler.
      ++runs;
      return json(arg<int>(args, 0, "a") + arg<int>(args, 1, "b"));
    });
    bridge.operations.bind("Describe", [](const json& args) {
      // The byte \xff is not valid UTF-8, and the JSON library's dump() throws on it by default.
      // The server has to answer all the same.
      return json{{"channel", arg<int>(args, 0, "channel")}, {"label", "DUT \xff"}};
    });
    bridge.operations.bind("Nothing", [](const json&) { return json(); });
    bridge.operations.bind(
        "Broken", [](const json&) -> json { throw std::out_of_range("vector::_M_range_check"); });
  }

  void start(PageServerOptions options = {}) {
    // Shortened so that tests need not wait for heartbeats. A test that passes exactly the default
    // value gets 50 ms too, since the two cannot be told apart.
    if (options.heartbeat == PageServerOptions{}.heartbeat) options.heartbeat = 50ms;
    server = std::make_unique<PageServer>(bridge, options);
    auto started = server->start();
    ASSERT_TRUE(started.has_value()) << started.error().text();
    address = *started;
    std::smatch m;
    // Fixes the form of the address: loopback host, port, and a token of 32 lower-case hex digits.
    // The two groups supply port and token for the helpers.
    ASSERT_TRUE(
        std::regex_match(address, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]{32}))")))
        << address;
    port = std::stoi(m[1].str());
    token = m[2].str();
    ASSERT_EQ(server->port(), port);
  }

  // Each request gets a new client and with it a new connection, so calls from several threads
  // share no client state.
  httplib::Client client() const {
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(30, 0);
    return cli;
  }
  httplib::Headers withToken() const { return {{"X-Korvel-Token", token}}; }

  // The headers given here replace the token header instead of adding to it, which lets a case
  // omit the token or send a wrong one.
  httplib::Result post(const std::string& op, const std::string& body,
                       httplib::Headers headers) const {
    return client().Post(("/api/call/" + op).c_str(), headers, body, "application/json");
  }
  httplib::Result post(const std::string& op, const std::string& body) const {
    return post(op, body, withToken());
  }

  // Needs a response with a JSON object that has "error"; check the result first, because an empty
  // one is dereferenced here.
  static std::string errorOf(const httplib::Result& res) {
    return json::parse(res->body).at("error").get<std::string>();
  }

  // Members are destroyed in reverse order: the server goes first, then the counter and the bridge
  // that its operations use.
  Bridge bridge;
  std::atomic<int> runs{0};
  std::unique_ptr<PageServer> server;
  std::string address, token;
  int port = 0;
};

TEST_F(PageServerTest, ServesTheBuiltInPageWithItsContentTypes) {
  start();
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  const Case cases[] = {
      {"/", "page/index.html", "text/html; charset=utf-8"},
      {"/assets/index.js", "page/assets/index.js", "text/javascript; charset=utf-8"},
      {"/assets/index.css", "page/assets/index.css", "text/css; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto embedded = embedded::find(c.key);
    ASSERT_TRUE(embedded.has_value()) << c.key << " was not built into the program";
    auto res = client().Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 200) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
    // With no-cache a browser asks again before it reuses a copy. The file names stay the same
    // from build to build, so an old script could otherwise survive an update.
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache") << c.path;
    EXPECT_EQ(res->body, std::string(*embedded)) << c.path;
  }
  // The page build gives exactly these fixed names, and the page refers to
  // its script and style by them.
  EXPECT_EQ(embedded::list("page/"),
            (std::vector<std::string_view>{"page/assets/index.css", "page/assets/index.js",
                                           "page/index.html"}));
  const std::string index(*embedded::find("page/index.html"));
  EXPECT_THAT(index, HasSubstr("/assets/index.js"));
  EXPECT_THAT(index, HasSubstr("/assets/index.css"));

  // The page is served at "/" only, not under its file name, and a path with ".." is not resolved
  // to it either.
  for (const char* missing : {"/assets/none.js", "/assets/../index.html", "/index.html"}) {
    auto res = client().Get(missing);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << missing;
  }
  // A server can be started once; a second start() is a programming error and throws instead of
  // returning an error result.
  EXPECT_THROW((void)server->start(), std::logic_error);
}

TEST_F(PageServerTest, AddressTokenIsExchangedForACookieThatOpensTheApi) {
  start();
  auto res = client().Get(("/?t=" + token).c_str());
  ASSERT_TRUE(res);
  // The redirect takes the token out of the browser's address bar once the cookie holds it.
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/");
  const std::string setCookie = res->get_header_value("Set-Cookie");
  // Browsers do not separate cookies by port, so the port in the name keeps two servers on this
  // host from overwriting each other's token. HttpOnly hides the cookie from scripts, and
  // SameSite=Strict keeps it off requests coming from other sites.
  EXPECT_EQ(setCookie, "korvel_token_" + std::to_string(port) + "=" + token +
                           "; Path=/; HttpOnly; SameSite=Strict");

  // Drops the attributes, as a browser sends back only name=value.
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));
  auto call = post("Add", "[2,3]", {{"Cookie", cookie}});
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 200);
  EXPECT_EQ(call->body, "5");

  // Has the right length and digits, so the refusal is due to the value and not the form.
  auto wrong = client().Get("/?t=0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));
}

TEST_F(PageServerTest, RefusesRequestsWithoutTokenFromForeignHostsOrOrigins) {
  start();
  const std::string own = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"token header", {{"X-Korvel-Token", token}}, 200},
      {"by host name",
       {{"X-Korvel-Token", token}, {"Host", "localhost:" + std::to_string(port)}},
       200},
      {"own origin", {{"X-Korvel-Token", token}, {"Origin", "http://" + own}}, 200},
      {"no token", {}, 403},
      {"wrong token", {{"X-Korvel-Token", std::string(32, 'a')}}, 403},
      {"DNS rebinding",
       {{"X-Korvel-Token", token}, {"Host", "attacker.example:" + std::to_string(port)}},
       403},
      {"cross-origin", {{"X-Korvel-Token", token}, {"Origin", "http://attacker.example"}}, 403},
  };
  for (const auto& c : cases) {
    const int before = runs;
    auto res = post("Add", "[1,1]", c.headers);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    if (c.status == 403) {
      EXPECT_THAT(errorOf(res), HasSubstr("refused")) << c.name;
      EXPECT_EQ(runs, before) << c.name << ": a refused call must not run";
    }
  }
  // The event stream is guarded the same way.
  for (const httplib::Headers& h :
       {httplib::Headers{}, httplib::Headers{{"X-Korvel-Token", token}, {"Host", "evil:1"}}}) {
    auto res = client().Get("/api/events", h);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
  }
}

TEST_F(PageServerTest, BadCallsAreAnsweredWithAReasonAndTheServerGoesOn) {
  start();
  struct Case {
    const char* op;
    const char* body;
    int status;
    const char* error;
  };
  // A body or argument that cannot be used gives 400, an unknown name 404, an exception from the
  // handler 500. Messages count arguments from 1: index 1 in arg() is reported as "argument 2".
  const Case cases[] = {
      {"Add", "[1,", 400, "Add: the request body is not JSON: "},
      {"Add", "", 400, "Add: the request body is not JSON: "},
      {"Add", R"({"a":1})", 400, "Add: the arguments must be a JSON array"},
      {"Add", R"([1,"2"])", 400, "Add: bad argument 2 (b): expected an integer, got a text"},
      {"Add", "[1]", 400, "Add: bad argument 2 (b): missing"},
      {"Subtract", "[1,2]", 404, "unknown operation Subtract"},
      {"Broken", "[]", 500, "internal error in Broken: vector::_M_range_check"},
  };
  for (const auto& c : cases) {
    auto res = post(c.op, c.body);
    ASSERT_TRUE(res) << c.op << " " << c.body;
    EXPECT_EQ(res->status, c.status) << c.op << " " << c.body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    // Compared as a part only, because the JSON parser's own words follow the colon in the first
    // two rows.
    EXPECT_THAT(errorOf(res), HasSubstr(c.error)) << c.op << " " << c.body;
  }
  EXPECT_EQ(runs, 2);  // only the two that failed on their arguments got as far as the handler

  auto good = post("Describe", "[4]");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  // The bytes EF BF BD are U+FFFD, the replacement character, in UTF-8; it takes the place of the
  // invalid \xff.
  EXPECT_EQ(json::parse(good->body), (json{{"channel", 4}, {"label", "DUT \xEF\xBF\xBD"}}));
  auto nothing = post("Nothing", "[]");
  ASSERT_TRUE(nothing);
  // A null result still gives a JSON body and not an empty one, so the caller can parse it like
  // other results.
  EXPECT_EQ(nothing->body, "null");
}

TEST_F(PageServerTest, SlowCallsRunSideBySideAndDoNotHoldUpOthers) {
  constexpr int kSlow = 8;
  // Opens only when all eight handlers are inside together. If calls ran one after another, the
  // first would block on released and the count would stop at 7.
  std::latch allInside(kSlow);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bridge.operations.bind("Slow", [&](const json&) {
    allInside.count_down();
    released.wait();
    return json("done");
  });
  start();

  std::vector<std::future<int>> slow;
  for (int i = 0; i < kSlow; ++i)
    slow.push_back(std::async(std::launch::async, [this] {
      auto res = post("Slow", "[]");
      return res ? res->status : -1;
    }));
  // All slow calls are inside their handlers at the same time ...
  auto inside = std::async(std::launch::async, [&] { allInside.wait(); });
  // latch::wait() knows no time limit, so it runs on another thread and the future supplies the
  // bound.
  ASSERT_EQ(inside.wait_for(30s), std::future_status::ready);
  // ... and another call still gets through.
  auto quick = post("Add", "[20,22]");
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->body, "42");

  release.set_value();
  // The handlers refer to locals of this test, so every slow call has to finish before the test
  // returns.
  for (auto& f : slow) EXPECT_EQ(f.get(), 200);
}

TEST_F(PageServerTest, EventStreamDeliversEmittedEventsAndHeartbeats) {
  start();
  EventStreamClient stream(port, withToken());
  // The stream subscribes only when its request is handled; an event emitted earlier might not
  // reach it.
  ASSERT_TRUE(eventually([&] { return bridge.events.listeners() == 1; }));

  bridge.events.emit("notice", json{{"level", "info"}, {"text", "two\nlines"}});
  bridge.events.emit("graph-refresh");
  // The line break travels as the two characters \n inside the JSON text, which keeps the payload
  // on a single data line.
  ASSERT_TRUE(stream.waitForEvent("notice", R"({"level":"info","text":"two\nlines"})"));
  // An event emitted without a payload arrives as null.
  ASSERT_TRUE(stream.waitForEvent("graph-refresh", "null"));
  ASSERT_TRUE(stream.waitFor(
      [](const std::string& raw) { return raw.find(": heartbeat\n\n") != std::string::npos; }));
  // The retry field tells the browser's event source to wait 2000 ms before it reconnects.
  EXPECT_TRUE(stream.raw().starts_with("retry: 2000\n\n")) << stream.raw();
}

TEST_F(PageServerTest, StuckStreamClientNeverBlocksEmitNorTheOtherClients) {
  // Writes to the stuck client may block for minutes, so only its own queue
  // running over can cut it off within the bound below.
  start({.writeTimeout = 300s, .eventQueueCapacity = 4});
  EventStreamClient live(port, withToken());
  // Asks for the stream and then never reads a byte.
  RawConnection stuck(port, 4096);
  ASSERT_TRUE(stuck.connected());
  ASSERT_TRUE(stuck.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nX-Korvel-Token: " + token + "\r\n\r\n"));
  // Both streams have to be counted first, because the loop below takes a count of 1 as the sign
  // that the stuck one is gone.
  ASSERT_TRUE(eventually([&] { return bridge.events.listeners() == 2; }));

  // Large events fill the stuck client's socket, then its queue; the live
  // client reads each one before the next goes out.
  auto emitting = std::async(std::launch::async, [&]() -> std::string {
    // 400 events of 256 KiB make 100 MiB, meant to be far more than the socket buffers hold. Once
    // a write stalls, a queue of 4 soon runs over.
    const std::string bulk(256 * 1024, 'x');
    for (int n = 0; n < 400; ++n) {
      if (bridge.events.listeners() == 1) return "";
      bridge.events.emit("measurement", json{{"n", n}, {"bulk", bulk}});
      // Keys come sorted, so the frame ends with the number.
      const std::string end = "\"n\":" + std::to_string(n) + "}\n\n";
      if (!live.waitFor([&](const std::string& raw) {
            // Looks at the last 1024 characters only, since the text grows by megabytes and is
            // searched again whenever data arrives. The newest event ends there, with room for
            // some heartbeats behind it.
            return raw.find(end, raw.size() > 1024 ? raw.size() - 1024 : 0) != std::string::npos;
          }))
        return "the live client missed event " + std::to_string(n);
    }
    return "the stuck client was never cut off";
  });
  // 60 s is well below the 300 s write time-out, so an emit() that waited for the stuck client
  // would be noticed here.
  ASSERT_EQ(emitting.wait_for(60s), std::future_status::ready) << "emit was held up";
  EXPECT_EQ(emitting.get(), "");

  bridge.events.emit("warnings-count", 3);
  EXPECT_TRUE(live.waitForEvent("warnings-count", "3"));
}

TEST_F(PageServerTest, EventStreamsBeyondTheLimitAreRefused) {
  start({.maxEventStreams = 1});
  EventStreamClient first(port, withToken());
  // Without this wait the two requests could race for the only place.
  ASSERT_TRUE(eventually([&] { return bridge.events.listeners() == 1; }));
  auto second = client().Get("/api/events", withToken());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 503);
  EXPECT_EQ(errorOf(second), "too many event streams");
  // Calls still work while the streams are used up.
  auto call = post("Add", "[1,2]");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->body, "3");
}

TEST_F(PageServerTest, StopEndsStreamsAndIdleConnectionsAndReturns) {
  start();
  EventStreamClient stream(port, withToken());
  // Connects but never sends a request; stop() must not wait for one.
  RawConnection idle(port);
  ASSERT_TRUE(idle.connected());
  ASSERT_TRUE(eventually([&] { return bridge.events.listeners() == 1; }));

  auto stopped = std::async(std::launch::async, [this] { server->stop(); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "stop() did not return";
  ASSERT_TRUE(stream.waitForEnd());
  EXPECT_EQ(stream.status(), 200);  // a clean end of the stream, not a broken connection
  EXPECT_EQ(bridge.events.listeners(), 0u);
  EXPECT_FALSE(client().Get("/"));  // nobody listens any more
  server->stop();                   // again: nothing left to do
}

TEST_F(PageServerTest, RefusesOnTheHeadAloneAndClosesTheConnection) {
  start({.maxBodyBytes = 1024});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Hides the fixture's withToken() in this test: here it is header text for a raw request, not a
  // header map.
  const std::string withToken = host + "X-Korvel-Token: " + token + "\r\n";
  struct Case {
    const char* name;
    std::string head;  // no body follows: an answer shows that none was waited for
    int status;
  };
  // The first row shows the order of the checks: 300 MB is over the limit, yet the missing token
  // decides and gives 403, not 413. With a limit of 1024, a length of 1025 is the smallest one
  // refused. The page and its assets answer a wrong method with 405 even without a token.
  const Case cases[] = {
      {"no token, 300 MB body",
       "POST /api/call/Add HTTP/1.1\r\n" + host + "Content-Length: 314572800\r\n\r\n", 403},
      {"no token, chunked body",
       "POST /api/call/Add HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 403},
      {"no token, asks whether to send the body",
       "POST /api/call/Add HTTP/1.1\r\n" + host +
           "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       403},
      {"foreign origin",
       "POST /api/call/Add HTTP/1.1\r\n" + withToken +
           "Origin: http://evil.example\r\nContent-Length: 5\r\n\r\n",
       403},
      {"token, body over the limit",
       "POST /api/call/Add HTTP/1.1\r\n" + withToken + "Content-Length: 1025\r\n\r\n", 413},
      {"token, asks whether to send too much",
       "POST /api/call/Add HTTP/1.1\r\n" + withToken +
           "Expect: 100-continue\r\nContent-Length: 1025\r\n\r\n",
       413},
      {"token, length that wraps around",
       "POST /api/call/Add HTTP/1.1\r\n" + withToken + "Content-Length: -1\r\n\r\n", 413},
      {"body for the page", "POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\n", 405},
      {"body for an asset",
       "PUT /assets/index.js HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\n", 405},
      {"token, body for the event stream",
       "DELETE /api/events HTTP/1.1\r\n" + withToken + "Content-Length: 5\r\n\r\n", 405},
  };
  for (const auto& c : cases) {
    RawConnection conn(port);
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.send(c.head)) << c.name;
    const std::string answer = conn.receive();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << c.name << ":\n"
                                                                                  << answer;
    // The unread body would otherwise be taken for the start of the next request on a connection
    // kept open.
    EXPECT_THAT(answer, HasSubstr("Connection: close")) << c.name;
    EXPECT_TRUE(conn.closedByServer()) << c.name;
  }
  EXPECT_EQ(runs, 0);
  // Within the limit the same call runs.
  auto call = post("Add", "[1," + std::string(1000, ' ') + "2]");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->body, "3");
}

TEST_F(PageServerTest, ChunkedBodiesAreCutAtTheLimit) {
  start({.maxBodyBytes = 1024});
  const auto sendChunked = [&](const std::string& body) {
    RawConnection conn(port);
    EXPECT_TRUE(conn.send("POST /api/call/Add HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nX-Korvel-Token: " + token +
                          "\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // A chunked request announces no total length, so the limit can only act while the body is
    // being read. 1005 bytes go out as ten pieces of 100 and one of 5.
    for (std::size_t at = 0; at < body.size(); at += 100) {
      const std::string piece = body.substr(at, 100);
      // The piece length is written in hex, so 100 bytes are announced as 64. A failed send only
      // ends the loop: the server may already have refused and closed, and its answer is still
      // read below.
      if (!conn.send(fmt::format("{:x}\r\n{}\r\n", piece.size(), piece))) break;
    }
    conn.send("0\r\n\r\n");
    return conn.receive();
  };
  // 3 + 1000 + 2 = 1005 bytes, within the limit of 1024.
  const std::string within = sendChunked("[1," + std::string(1000, ' ') + "2]");
  EXPECT_TRUE(within.starts_with("HTTP/1.1 200 ")) << within;
  EXPECT_TRUE(within.ends_with("\r\n\r\n3")) << within;
  EXPECT_EQ(runs, 1);

  // 3 + 1030 + 2 = 1035 bytes, 11 over the limit. The text would be valid JSON, so only its size
  // can cause the refusal.
  const std::string over = sendChunked("[1," + std::string(1030, ' ') + "2]");
  EXPECT_TRUE(over.starts_with("HTTP/1.1 413 ")) << over;
  EXPECT_THAT(over, HasSubstr("the request body is larger than 1024 bytes"));
  // Still 1: the cut-off body never reached the operation.
  EXPECT_EQ(runs, 1);
}

TEST_F(PageServerTest, StrangersHoldingConnectionsDoNotKeepCallsWaiting) {
  // A stranger's answer that is not read may hold a worker for a long time.
  start({.writeTimeout = 300s});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Together more connections than one peer may hold: the oldest make way.
  std::vector<std::unique_ptr<RawConnection>> halfOpen;
  for (int i = 0; i < 50; ++i) {
    halfOpen.push_back(std::make_unique<RawConnection>(port));
    // host ends with a single line break, so the blank line that closes a head is missing and the
    // server has to keep waiting.
    ASSERT_TRUE(halfOpen.back()->send("POST /api/call/Add HTTP/1.1\r\n" + host));
  }
  // Complete requests for the page whose answers are never read.
  std::vector<std::unique_ptr<RawConnection>> notReading;
  for (int i = 0; i < 20; ++i) {
    notReading.push_back(std::make_unique<RawConnection>(port, 4096));
    // The extra line break completes this head. The small receive buffer keeps the server from
    // handing over a large answer in one go.
    ASSERT_TRUE(notReading.back()->send("GET /assets/index.js HTTP/1.1\r\n" + host + "\r\n"));
  }

  // Comes after 70 connections from the same address and still has to get through.
  auto call = post("Add", "[20,22]");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->body, "42");
  // ... answered while the strangers still wait: a held head is cut off only
  // after its deadline (2 s).
  const auto stillWaiting = std::ranges::count_if(halfOpen, [](auto& c) { return c->quiet(); });
  // Up to 20 of the 50 may have been pushed out to make way. Had the call waited out the heads'
  // deadline, far fewer would still be quiet.
  EXPECT_GE(stillWaiting, 30) << "the call waited for the strangers' heads";

  // Every held head ends with a time-out answer, or was pushed out.
  for (auto& conn : halfOpen) {
    const std::string answer = conn->receive();
    EXPECT_TRUE(conn->closedByServer());
    // An empty answer belongs to a connection that was closed without a word to make way; one that
    // ran into its deadline gets 408.
    if (!answer.empty()) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 ")) << answer;
    }
  }
  EXPECT_TRUE(halfOpen.back()->closedByServer());
}

TEST_F(PageServerTest, OverlongHeadsAreRefused) {
  start();
  RawConnection conn(port);
  // The 40 KiB filler line never ends, so the server must refuse on the size reached so far and
  // cannot wait for a complete head.
  ASSERT_TRUE(conn.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nX-Filler: " + std::string(40 * 1024, 'a')));
  const std::string answer = conn.receive();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer.substr(0, 200);
  EXPECT_TRUE(conn.closedByServer());
}

TEST_F(PageServerTest, ABusyPortIsReportedAndNothingIsServed) {
  start();
  PageServer second(bridge, {.port = port});
  // The fixture's server holds the port, so the clash shows up as an error result of start(), not
  // in the constructor.
  auto result = second.start();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(ErrorKind::IO));
  EXPECT_THAT(result.error().text(), HasSubstr("127.0.0.1:" + std::to_string(port)));
}

TEST(PagePortSetting, ReadsTheEnvironmentText) {
  struct Case {
    const char* text;
    int port;  // -1: refused
  };
  // Unset, empty and blank text count as 0. Blanks around the number are dropped, but one inside
  // it is refused. 65535 is the highest TCP port, so 65536 is the first number too large.
  const Case cases[] = {{nullptr, 0},   {"", 0},          {" ", 0},         {"0", 0},
                        {"8080", 8080}, {" 8080 ", 8080}, {"65535", 65535}, {"65536", -1},
                        {"-1", -1},     {"80a", -1},      {"http", -1},     {"8 0", -1}};
  for (const auto& c : cases) {
    auto port = pagePortSetting(c.text);
    if (c.port < 0) {
      ASSERT_FALSE(port.has_value()) << c.text;
      EXPECT_TRUE(port.error().is(ErrorKind::Invalid));
      EXPECT_THAT(port.error().text(), HasSubstr("KORVEL_PORT"));
    } else {
      // value_or(-1) turns an unexpected refusal into a plain mismatch, as no row in this branch
      // expects -1.
      EXPECT_EQ(port.value_or(-1), c.port) << (c.text ? c.text : "(unset)");
    }
  }
}

}  // namespace
}  // namespace korvel
