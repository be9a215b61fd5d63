// Query round trips to scpi-sim against round trips to a plain echo peer on
// loopback, measured in the same run. The counter ratio_to_echo is the
// simulator's median time per query divided by the echo's: what parsing,
// the supply model and serving add to what the socket costs anyway. Strict
// SCPI and the demo device (--lax) are measured alike.
//
// The echo runs in a process of its own, as the simulator does, and the two
// are asked in turn, exchange by exchange, so that both see the same machine
// load. The client and both peers run on one core: on a virtual machine an
// exchange with a peer on the other core costs some 50 µs of waking it, and
// where the scheduler puts each peer would decide the ratio. On a shared
// machine a few exchanges still wait milliseconds for the core; the medians
// leave those out, the means (echo_ns, sim_ns) keep them.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/raw_round_trip.hpp"
#include "support/scpi_sim_process.hpp"

namespace {

constexpr int kRoundTrips = 2000;

std::filesystem::path scpiSim() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
         "scpi-sim";
}

// A child process that sends back every byte of its clients, one client
// after the other.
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
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("echo peer: fork failed");
    if (pid_ == 0) serve();  // never returns
  }
  ~EchoPeer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(listen_);
  }
  int port() const { return port_; }

 private:
  // Only system calls run in the child: it was forked from a program that
  // may hold locks of other threads.
  [[noreturn]] void serve() {
    for (int fd; (fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      std::array<char, 4096> buf;
      for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;)
        if (::send(fd, buf.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
      ::close(fd);
    }
    ::_exit(0);
  }

  int listen_ = -1;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Keeps this program, and the processes it starts meanwhile, on the core it
// runs on now.
class OneCore {
 public:
  OneCore() {
    if (::sched_getaffinity(0, sizeof before_, &before_) != 0)
      throw std::runtime_error("sched_getaffinity failed");
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0)
      throw std::runtime_error("sched_setaffinity failed");
  }
  ~OneCore() { ::sched_setaffinity(0, sizeof before_, &before_); }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;

 private:
  cpu_set_t before_;
};

double median(std::vector<double> v) {
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

double mean(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

void roundTrips(benchmark::State& state, const char* query, std::vector<std::string> options) {
  OneCore core;
  korvel::test::ScpiSimProcess sim(scpiSim(), "SCPI_HMP4040.yaml", options);
  EchoPeer echo;
  korvel::test::RawClient toEcho(echo.port());
  korvel::test::RawClient toSim(sim.port());
  std::vector<double> echoNs;
  std::vector<double> simNs;
  for (auto _ : state) {
    for (int i = 0; i < kRoundTrips; ++i) {
      echoNs.push_back(toEcho.exchangeNs(query));
      simNs.push_back(toSim.exchangeNs(query));
    }
  }
  state.counters["echo_ns"] = mean(echoNs);
  state.counters["sim_ns"] = mean(simNs);
  state.counters["echo_p50_ns"] = median(echoNs);
  state.counters["sim_p50_ns"] = median(simNs);
  state.counters["ratio_to_echo"] = median(simNs) / median(echoNs);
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
