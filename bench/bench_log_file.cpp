// The graph's log-file source on a log of two million rows (four channels,
// a cycle a second for almost six days, about 140 MB) against `wc -l` and
// Python's csv module (bench/log_csv_baseline.py) on the same file in the
// same run. All times are CPU times (of this thread, of the child process),
// so that the load of other processes does not enter the figures.
//
// GetGraphData: a first request, which reads the whole file.
//   ours_ms, wc_ms: the fastest run of each (interleaved); python_ms: one run;
//   wc_ratio = our throughput / that of `wc -l` (the goal is 0.25 or more);
//   python_ratio = our throughput / that of the csv module (5 or more);
//   cache_mb = what the cache holds afterwards, against file_mb.
// GetGraphDataCached: a second request for the unchanged file.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>

#include "record/graph_data.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace korvel {
namespace {

constexpr int kChannels = 4;
constexpr int kRows = 2'000'000;

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct BigLog {
  test::TempDir dir;
  std::filesystem::path path = dir / "2025-03-14_093005_Lab.log";
  std::uintmax_t bytes = 0;

  BigLog() {
    std::ofstream out(path, std::ios::binary);
    out << "Device,Timestamp,Channel,Voltage,Current\n";
    const auto first = SystemClock::now() - std::chrono::seconds(kRows / kChannels);
    std::string line;
    for (int cycle = 0; cycle < kRows / kChannels; ++cycle) {
      const std::string time = localTimestamp(first + std::chrono::seconds(cycle));
      for (int ch = 1; ch <= kChannels; ++ch) {
        line = "\"KORVEL,PSU-4,SN000042,8.0.0\"," + time + "," + std::to_string(ch) + ",";
        line += cycle % 997 == 0
                    ? "ERR"
                    : std::to_string(12 + cycle % 7).append(".00") + std::to_string(ch);
        line += ",0.5" + std::to_string(10 + cycle % 89) + "\n";
        out << line;
      }
    }
    out.close();
    bytes = std::filesystem::file_size(path);
  }
};

BigLog& bigLog() {
  static BigLog log;
  return log;
}

// Runs argv, its standard output into a pipe; returns that output and adds
// the child's CPU time to cpuSeconds.
std::string runChild(std::vector<std::string> args, double& cpuSeconds) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    throw std::runtime_error("cannot start " + args[0]);
  }
  std::string output;
  char chunk[4096];
  for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, n);
  close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(args[0] + " failed");
  cpuSeconds += double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 +
                double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
  return output;
}

std::size_t pointCount(const GraphResponse& answer) {
  if (!answer.error.empty()) throw std::runtime_error(answer.error);
  std::size_t points = 0;
  for (const auto& [channel, list] : answer.data) points += list.size();
  return points;
}

void BM_GetGraphData(benchmark::State& state) {
  auto& log = bigLog();
  const std::string file = log.path.string();
  double warming = 0;
  runChild({"wc", "-l", file}, warming);  // the file into the page cache

  double pythonSeconds = 0;
  const std::string python =
      runChild({"/usr/bin/python3", KORVEL_BENCH_DIR "/log_csv_baseline.py", file}, pythonSeconds);
  pythonSeconds = std::stod(python);

  // What the cache holds for the file afterwards (its index: a few bytes a
  // row), against the file's size; reading itself takes a buffer of 1 MiB.
  {
    const auto before = mallinfo2();
    LogFileCache cache;
    pointCount(graphDataLog(cache, log.dir.path(), {}, kChannels, nullptr));
    const auto after = mallinfo2();
    const double held =
        double(after.uordblks + after.hblkhd) - double(before.uordblks + before.hblkhd);
    state.counters["cache_mb"] = held / (1024 * 1024);
    state.counters["file_mb"] = double(log.bytes) / (1024 * 1024);
  }

  // The fastest of the runs for both: what other processes take from the
  // caches shows up as outliers, not as a constant.
  double ours = 1e9, wc = 1e9;
  std::size_t points = 0;
  for (auto _ : state) {
    LogFileCache cache;  // nothing read before
    const double start = threadSeconds();
    points = pointCount(graphDataLog(cache, log.dir.path(), {}, kChannels, nullptr));
    const double took = threadSeconds() - start;
    ours = std::min(ours, took);
    state.SetIterationTime(took);
    double wcSeconds = 0;
    runChild({"wc", "-l", file}, wcSeconds);
    wc = std::min(wc, wcSeconds);
  }
  state.SetBytesProcessed(std::int64_t(double(state.iterations()) * double(log.bytes)));
  state.counters["points"] = double(points);
  state.counters["ours_ms"] = ours * 1000;
  state.counters["wc_ms"] = wc * 1000;
  state.counters["python_ms"] = pythonSeconds * 1000;
  state.counters["wc_ratio"] = wc / ours;
  state.counters["python_ratio"] = pythonSeconds / ours;
}
BENCHMARK(BM_GetGraphData)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_GetGraphDataCached(benchmark::State& state) {
  auto& log = bigLog();
  LogFileCache cache;
  pointCount(graphDataLog(cache, log.dir.path(), {}, kChannels, nullptr));
  for (auto _ : state)
    benchmark::DoNotOptimize(graphDataLog(cache, log.dir.path(), {}, kChannels, nullptr));
}
BENCHMARK(BM_GetGraphDataCached)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvel
