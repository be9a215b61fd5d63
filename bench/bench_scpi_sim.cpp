// Query round trips to scpi-sim against round trips to a plain echo peer on
// loopback, measured in the same run. The counter ratio_to_echo is the
// simulator's time per query divided by the echo's: what parsing, the
// supply model and serving add to what the socket costs anyway. Strict SCPI
// and the demo device (--lax) are measured alike.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_round_trip.hpp"
#include "support/scpi_sim_process.hpp"

namespace {

constexpr int kRoundTrips = 2000;

std::filesystem::path scpiSim() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
         "scpi-sim";
}

// Sends back every byte of its clients, one client after the other.
class EchoPeer {
 public:
  EchoPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 1) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("echo peer: listen failed");
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this] {
      for (int fd; (fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        std::array<char, 4096> buf{};
        for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;)
          if (::send(fd, buf.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
        ::close(fd);
      }
    });
  }
  ~EchoPeer() {
    ::shutdown(listen_, SHUT_RDWR);  // ends the wait for the next client
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::jthread thread_;
};

// Each iteration measures both peers, so that both see the same machine load.
void roundTrips(benchmark::State& state, const char* query, std::vector<std::string> options) {
  korvel::test::ScpiSimProcess sim(scpiSim(), "SCPI_HMP4040.yaml", options);
  EchoPeer echo;
  double echoNs = 0;
  double simNs = 0;
  for (auto _ : state) {
    echoNs += korvel::test::rawRoundTripNs(echo.port(), query, kRoundTrips);
    simNs += korvel::test::rawRoundTripNs(sim.port(), query, kRoundTrips);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["echo_ns"] = echoNs / n;
  state.counters["sim_ns"] = simNs / n;
  state.counters["ratio_to_echo"] = simNs / echoNs;
}

void BM_StrictQuery(benchmark::State& state) {
  roundTrips(state, "MEASure:VOLTage:DC?", {});
}
void BM_StrictCompoundQuery(benchmark::State& state) {
  roundTrips(state, "INST:NSEL 2;:MEAS:VOLT?;CURR?;:VOLT?", {});
}
void BM_DemoDeviceQuery(benchmark::State& state) {
  roundTrips(state, "MEASure:VOLTage:DC?", {"--lax"});
}
BENCHMARK(BM_StrictQuery)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StrictCompoundQuery)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DemoDeviceQuery)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
