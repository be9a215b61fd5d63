// The graph's database source against plain SQLite on the same file in the
// same run. Counter "ratio" = graph time / baseline time (1.0 = no overhead),
// both as CPU time of the benchmark's thread.
//
// GetGraphDataDBSince: one million rows of four channels (a cycle a second,
// about three days), all of them since the anchor, thinned to about 2000
// points per channel, against a bare prepared scan of the same rows in time
// order that reads each row's channel, time, voltage and current and keeps
// nothing.
// GetGraphDataDB: the newest 500 points of each of the four channels, for
// scale (no baseline: it reads 2000 rows by index).
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <stdexcept>

#include "record/graph_data.hpp"
#include "record/sqlite.hpp"
#include "seeded_rows.hpp"

namespace korvel {
namespace {

using bench::must;

constexpr int kChannels = 4;
constexpr int kRows = 1'000'000;

// One million rows, four channels per cycle, made once per run.
bench::SeededRows& fourChannels() {
  static bench::SeededRows rows(kRows, kChannels);
  return rows;
}

// CPU time of this thread: the ratio should not depend on how busy the
// machine's other processes keep it.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::int64_t plainScan(sqlite::Database& db, const std::string& from) {
  auto select = must(db.prepare(
      "SELECT channel, timestamp, voltage, current FROM measurements WHERE timestamp >= ? "
      "ORDER BY timestamp ASC, id ASC"));
  must(select.bindAll(from));
  std::int64_t rows = 0;
  while (must(select.step())) {
    auto channel = select.columnInt64(0);
    auto time = select.columnText(1);
    auto voltage = select.columnDouble(2);
    auto current = select.columnDouble(3);
    benchmark::DoNotOptimize(channel);
    benchmark::DoNotOptimize(time);
    benchmark::DoNotOptimize(voltage);
    benchmark::DoNotOptimize(current);
    ++rows;
  }
  return rows;
}

std::size_t pointCount(const GraphResponse& answer) {
  if (!answer.error.empty()) throw std::runtime_error(answer.error);
  std::size_t points = 0;
  for (const auto& [channel, list] : answer.data) points += list.size();
  return points;
}

void BM_GetGraphDataDBSince(benchmark::State& state) {
  auto& data = fourChannels();
  auto store = must(DataStore::open(data.path, 0));
  auto raw = must(sqlite::Database::open(data.path));
  const std::string from = localTimestamp(data.first);
  // Warm the page cache for both.
  benchmark::DoNotOptimize(graphDataDBSince(store.get(), {}, kChannels, data.firstMs(), nullptr));
  benchmark::DoNotOptimize(plainScan(raw, from));

  double graphSeconds = 0, baselineSeconds = 0;
  std::size_t points = 0;
  for (auto _ : state) {
    double start = threadSeconds();
    points = pointCount(graphDataDBSince(store.get(), {}, kChannels, data.firstMs(), nullptr));
    const double took = threadSeconds() - start;
    start = threadSeconds();
    if (plainScan(raw, from) != kRows) state.SkipWithError("baseline saw the wrong rows");
    baselineSeconds += threadSeconds() - start;
    graphSeconds += took;
    state.SetIterationTime(took);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["points"] = double(points);
  state.counters["ratio"] = graphSeconds / baselineSeconds;
}
BENCHMARK(BM_GetGraphDataDBSince)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_GetGraphDataDB(benchmark::State& state) {
  auto& data = fourChannels();
  auto store = must(DataStore::open(data.path, 0));
  std::size_t points = 0;
  for (auto _ : state) points = pointCount(graphDataDB(store.get(), {}, kChannels, 0, nullptr));
  state.counters["points"] = double(points);
}
BENCHMARK(BM_GetGraphDataDB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel
