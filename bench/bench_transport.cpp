// Query round trips through PowerSupply against what the transport must
// spend on each: a plain socket round trip to the same loopback instrument
// plus the listening window of 1 ms that removes unasked input before each
// query. The counter ratio_to_floor is the PowerSupply time per query
// divided by that floor; window_ns is the time from the call to the write
// (the listening window and what the transport does around it), reply_ns
// from the write to the reply.
//
// On a virtual machine waking up at the end of a 1 ms wait takes tens of
// µs, and so does the peer after it slept for that time. So beside the
// floor, each iteration also times a bare program doing the same on a plain
// socket: sleep on a timer descriptor for 1 ms, then one exchange (to a
// second instrument double; one takes one client). ratio_to_bare is what
// PowerSupply adds to that.
#include <benchmark/benchmark.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "recording_connection.hpp"
#include "session/power_supply.hpp"
#include "support/instrument_double.hpp"
#include "support/raw_round_trip.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kQuery = "MEAS:VOLT?";
constexpr int kBaselineRoundTrips = 2000;
constexpr double kListeningWindowNs = 1e6;

korvel::test::Handler instrument() {
  return korvel::test::cannedReplies({{kQuery, "12.345"}});
}

// Waits 1 ms on a timer descriptor, which has no timer slack.
class BareWindow {
 public:
  BareWindow() : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("timerfd failed");
  }
  ~BareWindow() { ::close(fd_); }
  BareWindow(const BareWindow&) = delete;
  BareWindow& operator=(const BareWindow&) = delete;
  void wait() {
    itimerspec spec{};
    spec.it_value.tv_nsec = static_cast<long>(kListeningWindowNs);
    std::uint64_t expiries = 0;
    if (::timerfd_settime(fd_, 0, &spec, nullptr) != 0 ||
        ::read(fd_, &expiries, sizeof expiries) != sizeof expiries)
      throw std::runtime_error("timerfd wait failed");
  }

 private:
  int fd_;
};

void BM_QueryRoundTrip(benchmark::State& state) {
  korvel::test::InstrumentDouble dev(instrument());
  const double rawNs = korvel::test::rawRoundTripNs(dev.port(), kQuery, kBaselineRoundTrips);
  korvel::test::InstrumentDouble bareDev(instrument());
  korvel::test::RawClient bare(bareDev.port());
  BareWindow bareWindow;
  double bareNs = 0;

  // Connected as ConnectEthernet does, through a connection that notes the
  // start of each write.
  using korvel::bench::RecordingConnection;
  Clock::time_point written;
  korvel::session::PowerSupply ps;
  ps.Attach(std::make_shared<RecordingConnection>(
      dev.port(), [&written](RecordingConnection::Moment m, std::string_view) {
        if (m == RecordingConnection::Moment::WriteStart) written = Clock::now();
      }));
  double windowNs = 0;
  double replyNs = 0;
  double queryNs = 0;
  for (auto _ : state) {
    const auto waited = Clock::now();
    bareWindow.wait();
    bareNs += std::chrono::duration<double, std::nano>(Clock::now() - waited).count() +
              bare.exchangeNs(kQuery);

    const auto called = Clock::now();
    auto reply = ps.QueryE(kQuery);
    const auto answered = Clock::now();
    queryNs += std::chrono::duration<double, std::nano>(answered - called).count();
    windowNs += std::chrono::duration<double, std::nano>(written - called).count();
    replyNs += std::chrono::duration<double, std::nano>(answered - written).count();
    if (!reply) {
      state.SkipWithError(reply.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(reply);
  }
  const auto n = static_cast<double>(state.iterations());
  queryNs /= n;
  state.counters["raw_ns"] = rawNs;
  state.counters["window_ns"] = windowNs / n;
  state.counters["reply_ns"] = replyNs / n;
  state.counters["query_ns"] = queryNs;
  state.counters["floor_ns"] = rawNs + kListeningWindowNs;
  state.counters["ratio_to_floor"] = queryNs / (rawNs + kListeningWindowNs);
  state.counters["bare_ns"] = bareNs / n;
  state.counters["ratio_to_bare"] = queryNs / (bareNs / n);
}
// Each iteration holds a bare exchange too: its time is not the query's.
BENCHMARK(BM_QueryRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(4000);

}  // namespace
