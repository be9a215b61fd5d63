// One measurement cycle of the four channels of the "select" profile against
// scpi-sim on loopback, against its floor: what the instrument and the wire
// rules force, measured on the same peer in the same run. Per channel that
// is a selection and its select delay, then voltage and current; per channel
// the regulation-mode query; every third cycle one more selection and
// output-state query per channel. Each query after the first of a
// transaction is preceded by the transport's listening window (at least
// 1 ms, or the rest of the command delay); the select delay already counts
// as listening time for the query after it. Every query costs one raw round
// trip. The counter ratio_to_floor is the cycle time divided by that floor.
//
// A timeline of every cycle (each write and each logged line with its time)
// splits the cycle into select delays (end of a selection to the next
// write), listening windows (query logged to its write), round trips (write
// to reply) and everything else; the counters give each per cycle in ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "recording_connection.hpp"
#include "support/app_fixture.hpp"
#include "support/raw_round_trip.hpp"
#include "support/scpi_sim_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
constexpr const char* kProfile = "SCPI_HMP4040.yaml";
constexpr const char* kQuery = "MEASure:VOLTage:DC?";
constexpr int kChannels = 4;
constexpr int kBaselineRoundTrips = 500;
constexpr int kOutputPollEvery = 3;  // cycles

// The simulator sits beside this program in the build folder.
std::filesystem::path scpiSim() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
         "scpi-sim";
}

// What happened on the wire and in the SCPI log, with the time it happened.
struct Event {
  enum Kind { Logged, WriteStart, WriteEnd } kind;
  std::string text;  // the logged content or the line written
  bool sent = false;  // a logged ">>" line
  Clock::time_point at;
};

class Timeline {
 public:
  void add(Event::Kind kind, std::string_view text, bool sent = false) {
    const auto now = Clock::now();
    std::lock_guard lock(mu_);
    events_.push_back({kind, std::string(text), sent, now});
  }
  std::vector<Event> take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
};

// Where one cycle's time went, in ms.
struct Split {
  double select = 0;     // end of a selection to the next write
  double listening = 0;  // a query logged to its write (other than after a selection)
  double roundTrip = 0;  // a query's write to its reply
  int selections = 0;
  int queries = 0;
};

bool isSelection(const std::vector<std::string>& selections, const std::string& line) {
  return std::ranges::find(selections, line) != selections.end();
}

Split split(const std::vector<Event>& events, const std::vector<std::string>& selections) {
  constexpr Clock::time_point kNone = Clock::time_point::min();
  Split s;
  Clock::time_point selectEnd = kNone;  // a selection waits for the next write
  Clock::time_point queryLogged = kNone;
  Clock::time_point queryWritten = kNone;
  for (const Event& e : events) {
    switch (e.kind) {
      case Event::Logged:
        if (e.sent && e.text.ends_with('?')) {
          queryLogged = e.at;
        } else if (!e.sent && queryWritten != kNone) {
          s.roundTrip += Ms(e.at - queryWritten).count();
          queryWritten = kNone;
        }
        break;
      case Event::WriteStart:
        if (selectEnd != kNone) {
          s.select += Ms(e.at - selectEnd).count();
          selectEnd = kNone;
        } else if (queryLogged != kNone) {
          s.listening += Ms(e.at - queryLogged).count();
        }
        if (e.text.ends_with("?\n")) {
          queryWritten = e.at;
          ++s.queries;
        }
        queryLogged = kNone;
        break;
      case Event::WriteEnd:
        if (isSelection(selections, e.text)) {
          selectEnd = e.at;
          ++s.selections;
        }
        break;
    }
  }
  return s;
}

void printTimeline(const std::vector<Event>& events) {
  if (events.empty()) return;
  const auto t0 = events.front().at;
  std::fprintf(stderr, "-- cycle\n");
  for (const Event& e : events) {
    const char* what = e.kind == Event::Logged ? (e.sent ? "log >>" : "log <<")
                       : e.kind == Event::WriteStart ? "write"
                                                     : "written";
    std::string text = e.text;
    if (text.ends_with('\n')) text.pop_back();
    std::fprintf(stderr, "%9.3f ms  %-8s %s\n", Ms(e.at - t0).count(), what, text.c_str());
  }
}

void BM_MeasureCycle(benchmark::State& state) {
  korvel::test::ScpiSimProcess sim(scpiSim(), kProfile);
  const double rawMs =
      korvel::test::rawRoundTripNs(sim.port(), kQuery, kBaselineRoundTrips) / 1e6;

  korvel::test::ProgramFolder folder;
  folder.writeConfig(korvel::test::ethernetConfig(kProfile, sim.port()));
  korvel::test::TestShell shell;
  korvel::Bridge bridge;
  korvel::AppOptions options;
  options.superviseConnection = false;
  options.monitorAtStart = false;  // only the benchmark runs cycles
  options.superviseWarnings = false;  // nor any warning query
  korvel::App app(bridge, options);
  app.startup(shell);
  if (auto connected = app.connection().connectAndIdentify(); !connected) {
    state.SkipWithError(connected.error().text().c_str());
    return;
  }
  // The same peer again, through a connection that notes every write.
  Timeline timeline;
  using korvel::bench::RecordingConnection;
  auto& supply = app.instrument().supply();
  supply.Attach(std::make_shared<RecordingConnection>(
      sim.port(), [&timeline](RecordingConnection::Moment m, std::string_view data) {
        timeline.add(m == RecordingConnection::Moment::WriteStart ? Event::WriteStart
                                                                  : Event::WriteEnd,
                     data);
      }));
  supply.SetLogHook([&timeline](const std::string& dir, const std::string& content) {
    timeline.add(Event::Logged, content, dir == ">>");
  });

  const auto profile = app.instrument().profile();
  const double selectMs = Ms(profile->SelectDelay()).count();
  const double commandMs = Ms(profile->CommandDelayMs()).count();
  const double windowMs = std::max(1.0, commandMs);
  // A selection, then the first query waits the select delay (listening);
  // each further query of the cycle waits its window.
  const double channelMs = std::max(selectMs, commandMs) + rawMs + 2 * (windowMs + rawMs);
  const double pollMs = kChannels * (std::max(selectMs, commandMs) + rawMs);
  std::vector<std::string> selections;
  for (int ch = 1; ch <= kChannels; ++ch)
    selections.push_back(profile->FormatSelectChannel(ch) + "\n");
  // KORVEL_BENCH_TIMELINE=1 prints the events of the first cycles on stderr.
  const bool print = std::getenv("KORVEL_BENCH_TIMELINE") != nullptr;

  double floorMs = 0;
  Split total;
  double otherMs = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    const auto cycleStart = Clock::now();
    auto readings = app.measurement().measureOnce();
    const double cycleMs = Ms(Clock::now() - cycleStart).count();
    if (readings.size() != kChannels || !readings.back().VOK) {
      state.SkipWithError("cycle without readings");
      return;
    }
    benchmark::DoNotOptimize(readings);
    floorMs += kChannels * channelMs;
    if (app.measurement().cycleCount() % kOutputPollEvery == 0) floorMs += pollMs;
    const auto events = timeline.take();
    if (print && app.measurement().cycleCount() <= kOutputPollEvery) printTimeline(events);
    const Split s = split(events, selections);
    total.select += s.select;
    total.listening += s.listening;
    total.roundTrip += s.roundTrip;
    total.selections += s.selections;
    total.queries += s.queries;
    otherMs += cycleMs - s.select - s.listening - s.roundTrip;
  }
  const auto n = static_cast<double>(state.iterations());
  const double cycleMs = Ms(Clock::now() - start).count() / n;
  supply.SetLogHook(nullptr);
  app.shutdown();
  state.counters["raw_ms"] = rawMs;
  state.counters["floor_ms"] = floorMs / n;
  state.counters["cycle_ms"] = cycleMs;
  state.counters["ratio_to_floor"] = cycleMs / (floorMs / n);
  state.counters["select_ms"] = total.select / n;
  state.counters["listen_ms"] = total.listening / n;
  state.counters["round_trip_ms"] = total.roundTrip / n;
  state.counters["other_ms"] = otherMs / n;
  state.counters["selections"] = total.selections / n;
  state.counters["queries"] = total.queries / n;
}
// The cycle mostly waits for the instrument: iterations follow the wall clock.
BENCHMARK(BM_MeasureCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
