/*
 * Tests the listen address parser with a table of texts, and the metrics HTTP server over real
 * loopback connections. The server test is one sequence: start on a free port, scrape, send
 * requests that must be refused, try to take the port a second time, stop. Later steps depend on
 * the port chosen at the start and on the scrape count left by the earlier requests.
 */
#include "metrics/metrics_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

#include "metrics/exposition.hpp"

namespace korvel::metrics {
namespace {

TEST(ListenAddress, ParsesHostAndPortAndKnowsLoopback) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:9464", "127.0.0.1", 9464, true},
      {"127.3.4.5:1", "127.3.4.5", 1, true},
      {"localhost:9464", "localhost", 9464, true},
      {"[::1]:9464", "::1", 9464, true},
      {"0.0.0.0:9464", "0.0.0.0", 9464, false},
      {"192.0.2.7:80", "192.0.2.7", 80, false},
      {"[::]:9464", "::", 9464, false},
      {"9464", nullptr, 0, false},
      {"127.0.0.1:", nullptr, 0, false},
      {"127.0.0.1:65536", nullptr, 0, false},
      {"::1:9464", nullptr, 0, false},
      {"bench.example:9464", nullptr, 0, false},
      {"127.0.0.1:94x", nullptr, 0, false},
  };
  for (const auto& c : cases) {
    auto parsed = parseListenAddress(c.text);
    // A null host marks a text that must be refused; the case ends here because there is no parsed
    // value to look into.
    if (!c.host) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(isLoopback(*parsed), c.loopback) << c.text;
  }
}

TEST(MetricsServer, ServesGetMetricsOnlyAndStops) {
  // Atomic because the client call blocks this thread while the callback runs on another one.
  std::atomic<int> scrapes = 0;
  MetricsServer server([&] {
    ++scrapes;
    return std::string("# HELP up Up.\n# TYPE up gauge\nup 1\n");
  });
  // Port 0 lets the system pick a free port, so parallel runs do not collide; port() then reports
  // the real one.
  ASSERT_TRUE(server.start({"127.0.0.1", 0}).has_value());
  ASSERT_GT(server.port(), 0);

  httplib::Client client("127.0.0.1", server.port());
  auto got = client.Get("/metrics");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "# HELP up Up.\n# TYPE up gauge\nup 1\n");
  EXPECT_EQ(got->get_header_value("Content-Type"), kContentType);

  // An empty body gets as far as the method check (405), while a single byte of body is refused
  // for its size (413).
  auto posted = client.Post("/metrics", "", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 405);
  auto withBody = client.Post("/metrics", "x", "text/plain");
  ASSERT_TRUE(withBody);
  EXPECT_EQ(withBody->status, 413) << "nothing is read";
  auto other = client.Get("/api/call/AllOutputsOn");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  EXPECT_EQ(scrapes, 1) << "refused requests do not render";

  // A second server cannot take the same port.
  MetricsServer second([] { return std::string(); });
  EXPECT_FALSE(second.start({"127.0.0.1", server.port()}).has_value());

  server.stop();
  httplib::Client after("127.0.0.1", server.port());
  after.set_connection_timeout(std::chrono::seconds(1));
  EXPECT_FALSE(after.Get("/metrics"));
}

}  // namespace
}  // namespace korvel::metrics
