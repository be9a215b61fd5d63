// One measurement cycle of the four channels of the "select" profile against
// scpi-sim on loopback. Its floor is what the instrument forces: a channel
// selection with its select delay per channel, the command delay before each
// exchange, and one raw round trip per query (voltage, current and mode of
// each channel), measured on the same peer in the same run. The counter
// ratio_to_floor is the cycle time divided by that floor.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/app.hpp"
#include "support/app_fixture.hpp"
#include "support/scpi_sim_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kProfile = "SCPI_HMP4040.yaml";
constexpr const char* kQuery = "MEASure:VOLTage:DC?";
constexpr int kChannels = 4;
constexpr int kQueriesPerChannel = 3;  // voltage, current, regulation mode
constexpr int kBaselineRoundTrips = 500;

// The simulator sits beside this program in the build folder.
std::filesystem::path scpiSim() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
         "scpi-sim";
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

void BM_MeasureCycle(benchmark::State& state) {
  korvel::test::ScpiSimProcess sim(scpiSim(), kProfile);
  const double rawNs = rawRoundTripNs(sim.port());

  korvel::test::ProgramFolder folder;
  folder.writeConfig("interface: ETHERNET\nscpi_config_file: " + std::string(kProfile) +
                     "\nethernet: {ip: 127.0.0.1, port: " + std::to_string(sim.port()) + "}\n");
  korvel::test::TestShell shell;
  korvel::Bridge bridge;
  korvel::AppOptions options;
  options.superviseConnection = false;
  korvel::App app(bridge, options);
  app.startup(shell);
  app.running = false;  // only the benchmark runs cycles
  if (auto connected = app.connectAndIdentify(); !connected) {
    state.SkipWithError(connected.error().text().c_str());
    return;
  }
  const auto profile = app.scpi();
  const int exchanges = kChannels * (1 + kQueriesPerChannel);
  const double floorNs =
      kChannels * std::chrono::duration<double, std::nano>(profile->SelectDelay()).count() +
      exchanges * std::chrono::duration<double, std::nano>(profile->CommandDelayMs()).count() +
      kChannels * kQueriesPerChannel * rawNs;

  const auto start = Clock::now();
  for (auto _ : state) {
    auto readings = app.measureOnce();
    if (readings.size() != kChannels || !readings.back().VOK) {
      state.SkipWithError("cycle without readings");
      return;
    }
    benchmark::DoNotOptimize(readings);
  }
  const double cycleNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  app.shutdown();
  state.counters["raw_ns"] = rawNs;
  state.counters["floor_ns"] = floorNs;
  state.counters["cycle_ns"] = cycleNs;
  state.counters["ratio_to_floor"] = cycleNs / floorNs;
}
// The cycle mostly waits for the instrument: iterations follow the wall clock.
BENCHMARK(BM_MeasureCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
