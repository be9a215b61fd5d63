// The built program as a user starts it without a window, in demo mode with
// a 1 s interval, in a program folder of its own.
//
// BM_Startup: the time from exec to the printed page address, in a new
// folder (first start: the folder is seeded and the database made) and in
// one that a start has filled already, and from exec to the first reading
// stored in the database. The first cycle runs one interval after start by
// design, so first_reading_past_interval_ms is what connecting and the
// cycle itself add to that interval. Baseline: exec of /bin/echo printing a
// line through the same pipe. address_to_goal is the address time over its
// goal (150 ms).
//
// BM_Idle: a fixed stretch of running after the first reading: the CPU
// share (all threads' time on a CPU over wall time), the resident memory
// (and its anonymous and file-backed parts) and the wake-ups per second
// (times a thread was put on a CPU), also per named thread. Baseline in the
// same stretch: a process that sleeps and wakes once per interval. The
// *_to_goal counters divide by the goals (0.2 % of a core, 30 MB).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/spawned_process.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kAddressGoalMs = 150;
constexpr double kCpuGoalPercent = 0.2;
constexpr double kRssGoalMb = 30;
constexpr auto kInterval = 1s;
constexpr auto kIdleStretch = 20s;
constexpr auto kSettle = 2s;  // after the first reading, before the stretch
constexpr auto kBound = 10s;  // for every wait on the child

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The program sits one folder above this benchmark in the build folder.
std::filesystem::path program() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "korvel";
}

void writeDemoConfig(const std::filesystem::path& folder) {
  std::ofstream(folder / "config.yaml")
      << "demo: true\nscpi_config_file: auto\nupdate_interval_sec: "
      << std::chrono::seconds(kInterval).count() << "\n";
}

// A started program, the moment it was started, and a wait for a line of
// its output.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const korvel::test::EnvChanges& env)
      : started_(Clock::now()), process_(argv, env) {
    if (!process_.started()) throw std::runtime_error("cannot start " + argv.front());
  }
  pid_t pid() const { return process_.pid(); }
  Clock::time_point started() const { return started_; }

  // Reads output until a line starting with prefix is complete; the time of
  // that moment. The pipe stays open so later lines cannot break the child.
  Clock::time_point waitForLine(const std::string& prefix) {
    const auto until = Clock::now() + kBound;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      auto line = process_.readLine(std::max(left, 0ms));
      if (!line) throw std::runtime_error("no line starting with " + prefix);
      if (line->starts_with(prefix)) return Clock::now();
    }
  }

 private:
  Clock::time_point started_;
  korvel::test::SpawnedProcess process_;
};

// No display (the program runs without a window) and only the program
// settings given.
korvel::test::EnvChanges environment(korvel::test::EnvChanges settings) {
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    if (entry.starts_with("KORVEL_"))
      settings.try_emplace(std::string(entry.substr(0, entry.find('='))), std::nullopt);
  }
  settings.emplace("DISPLAY", std::nullopt);
  settings.emplace("WAYLAND_DISPLAY", std::nullopt);
  return settings;
}

std::unique_ptr<Child> startProgram(const std::filesystem::path& folder) {
  return std::make_unique<Child>(
      std::vector<std::string>{program().string()},
      environment({{"KORVEL_HOME", folder.string()}, {"KORVEL_UI", "none"}, {"KORVEL_PORT", "0"}}));
}

// The readings stored in an open database; -1 when they cannot be counted.
long long countReadings(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  long long rows = -1;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM measurements", -1, &stmt, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    rows = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return rows;
}

// The readings stored in folder's database (0 without one).
long long storedReadings(const std::filesystem::path& folder) {
  const std::string path = (folder / "scpi_data_demo.db").string();
  if (!std::filesystem::exists(path)) return 0;
  sqlite3* db = nullptr;
  long long rows = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    rows = std::max(countReadings(db), 0LL);
  sqlite3_close(db);
  return rows;
}

// Waits until the database in folder holds more than `before` readings; the
// time of that moment.
Clock::time_point waitForReading(const std::filesystem::path& folder, long long before = 0) {
  const std::string path = (folder / "scpi_data_demo.db").string();
  const auto until = Clock::now() + kBound;
  sqlite3* db = nullptr;
  for (; Clock::now() < until; std::this_thread::sleep_for(2ms)) {
    if (!db && std::filesystem::exists(path) &&
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;
    }
    if (db && countReadings(db) > before) {
      sqlite3_close(db);
      return Clock::now();
    }
  }
  sqlite3_close(db);
  throw std::runtime_error("no reading stored in " + path);
}

void BM_Startup(benchmark::State& state) {
  const bool firstStart = state.range(0) == 0;
  korvel::test::TempDir reused;
  writeDemoConfig(reused.path());
  if (!firstStart) {
    auto seeding = startProgram(reused.path());
    seeding->waitForLine("http");
  }
  double address = 0, reading = 0, spawn = 0;
  for (auto _ : state) {
    {
      auto echo = std::make_unique<Child>(std::vector<std::string>{"/bin/echo", "http://baseline"},
                                          environment({}));
      echo->waitForLine("http");
      spawn += msSince(echo->started());
    }
    korvel::test::TempDir fresh;
    const std::filesystem::path& folder = firstStart ? fresh.path() : reused.path();
    if (firstStart) writeDemoConfig(folder);
    const long long before = storedReadings(folder);
    auto child = startProgram(folder);
    const auto printed = child->waitForLine("http");
    const auto stored = waitForReading(folder, before);
    const double ms = std::chrono::duration<double, std::milli>(printed - child->started()).count();
    address += ms;
    reading += std::chrono::duration<double, std::milli>(stored - child->started()).count();
    state.SetIterationTime(ms / 1000);
    child.reset();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["address_ms"] = address / n;
  state.counters["address_to_goal"] = address / n / kAddressGoalMs;
  state.counters["first_reading_ms"] = reading / n;
  state.counters["first_reading_past_interval_ms"] =
      reading / n - std::chrono::duration<double, std::milli>(kInterval).count();
  state.counters["baseline_spawn_ms"] = spawn / n;
}
BENCHMARK(BM_Startup)
    ->ArgName("existing_folder")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A process that sleeps and wakes once per interval, and does nothing else.
class Sleeper {
 public:
  Sleeper() {
    pid_ = ::fork();
    if (pid_ == 0) {
      const timespec interval{std::chrono::seconds(kInterval).count(), 0};
      for (;;) ::nanosleep(&interval, nullptr);
    }
    if (pid_ < 0) throw std::runtime_error("fork failed");
  }
  ~Sleeper() {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// What the kernel counts per thread of pid: time on a CPU (ns) and the times
// it was put on one, by thread name.
struct ThreadUse {
  double cpuNs = 0;
  double runs = 0;
};
std::map<std::string, ThreadUse> threadUse(pid_t pid, int& threads) {
  std::map<std::string, ThreadUse> use;
  threads = 0;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    double cpu = 0, wait = 0, runs = 0;
    if (!(std::ifstream(task.path() / "schedstat") >> cpu >> wait >> runs)) continue;
    use[name].cpuNs += cpu;
    use[name].runs += runs;
    ++threads;
  }
  return use;
}

// One figure of /proc/<pid>/smaps_rollup in MB.
double rollupMb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024;
  throw std::runtime_error("no " + key + " in smaps_rollup");
}

void BM_Idle(benchmark::State& state) {
  for (auto _ : state) {
    korvel::test::TempDir folder;
    writeDemoConfig(folder.path());
    auto child = startProgram(folder.path());
    child->waitForLine("http");
    waitForReading(folder.path());
    std::this_thread::sleep_for(kSettle);
    Sleeper sleeper;

    int threadsBefore = 0, threadsAfter = 0, sleeperThreads = 0;
    const auto before = threadUse(child->pid(), threadsBefore);
    const auto sleeperBefore = threadUse(sleeper.pid(), sleeperThreads);
    const auto start = Clock::now();
    std::this_thread::sleep_for(kIdleStretch);
    const auto after = threadUse(child->pid(), threadsAfter);
    const auto sleeperAfter = threadUse(sleeper.pid(), sleeperThreads);
    const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    state.SetIterationTime(wallNs / 1e9);

    double cpuNs = 0, runs = 0;
    for (const auto& [name, use] : after) {
      const auto was = before.find(name);
      const ThreadUse old = was == before.end() ? ThreadUse{} : was->second;
      const double wakeups = (use.runs - old.runs) / (wallNs / 1e9);
      cpuNs += use.cpuNs - old.cpuNs;
      runs += use.runs - old.runs;
      if (wakeups >= 0.05) state.counters["wakeups_per_s_" + name] = wakeups;
    }
    double sleeperCpuNs = 0, sleeperRuns = 0;
    for (const auto& [name, use] : sleeperAfter) {
      sleeperCpuNs += use.cpuNs;
      sleeperRuns += use.runs;
    }
    for (const auto& [name, use] : sleeperBefore) {
      sleeperCpuNs -= use.cpuNs;
      sleeperRuns -= use.runs;
    }
    const double rss = rollupMb(child->pid(), "Rss");
    const double anon = rollupMb(child->pid(), "Anonymous");
    const double cpuPercent = cpuNs / wallNs * 100;
    state.counters["cpu_percent"] = cpuPercent;
    state.counters["cpu_to_goal"] = cpuPercent / kCpuGoalPercent;
    state.counters["wakeups_per_s"] = runs / (wallNs / 1e9);
    state.counters["rss_mb"] = rss;
    state.counters["rss_to_goal"] = rss / kRssGoalMb;
    state.counters["rss_anon_mb"] = anon;
    state.counters["rss_file_mb"] = rss - anon;
    state.counters["threads"] = threadsAfter;
    state.counters["threads_changed"] = threadsAfter - threadsBefore;
    state.counters["baseline_cpu_percent"] = sleeperCpuNs / wallNs * 100;
    state.counters["baseline_wakeups_per_s"] = sleeperRuns / (wallNs / 1e9);
  }
}
BENCHMARK(BM_Idle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
