// Query round trips through PowerSupply against plain socket round trips to
// the same loopback instrument. The counter ratio_to_raw is the PowerSupply
// time per query divided by the plain one; most of the difference is the
// listening window (at least 1 ms) that removes unasked input before each
// query.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "session/power_supply.hpp"
#include "support/instrument_double.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kQuery = "MEAS:VOLT?";
constexpr int kBaselineRoundTrips = 2000;

korvel::test::Handler instrument() {
  return korvel::test::cannedReplies({{kQuery, "12.345"}});
}

// Mean time of one write-line/read-line exchange on a plain socket, in ns.
double rawRoundTripNs(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("baseline connect failed");
  }
  const std::string line = std::string(kQuery) + "\n";
  char buf[256];
  const auto start = Clock::now();
  for (int i = 0; i < kBaselineRoundTrips; ++i) {
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("baseline write failed");
    for (bool done = false; !done;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) throw std::runtime_error("baseline read failed");
      done = buf[n - 1] == '\n';
    }
  }
  const auto elapsed = Clock::now() - start;
  ::close(fd);
  return std::chrono::duration<double, std::nano>(elapsed).count() / kBaselineRoundTrips;
}

void BM_QueryRoundTrip(benchmark::State& state) {
  korvel::test::InstrumentDouble dev(instrument());
  const double rawNs = rawRoundTripNs(dev.port());

  korvel::session::PowerSupply ps;
  if (!ps.ConnectEthernet(korvel::test::InstrumentDouble::host(), dev.port())) {
    state.SkipWithError("connect failed");
    return;
  }
  const auto start = Clock::now();
  for (auto _ : state) {
    auto reply = ps.QueryE(kQuery);
    if (!reply) {
      state.SkipWithError(reply.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(reply);
  }
  const double queryNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  state.counters["raw_ns"] = rawNs;
  state.counters["query_ns"] = queryNs;
  state.counters["ratio_to_raw"] = queryNs / rawNs;
}
BENCHMARK(BM_QueryRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
