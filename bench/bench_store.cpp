// The measurement database against plain SQLite on the same file in the same
// run. Counters: "ratio" = store time / baseline time (1.0 = no overhead).
//
// QueryGraphDataSince: one million rows of one channel, thinned to 2000 points,
//   against a bare prepared scan of the same rows in the same order.
// InsertMeasurement: one row per call, each its own transaction by design (the
//   measurement cycle inserts a few rows every few seconds), so its figure is
//   items/s; the ratio compares it with a bare prepared INSERT that also
//   commits every row.
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>

#include "record/data_store.hpp"
#include "record/sqlite.hpp"
#include "seeded_rows.hpp"

namespace korvel {
namespace {

using bench::must;

using Steady = std::chrono::steady_clock;

constexpr int kRows = 1'000'000;

double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// One million rows of channel 1, one a second up to now; made once per run.
bench::SeededRows& millionRows() {
  static bench::SeededRows rows(kRows, 1);
  return rows;
}

// The baseline: every row of the range read into local values, nothing kept.
std::int64_t plainScan(sqlite::Database& db, const std::string& from) {
  auto select = must(db.prepare(
      "SELECT timestamp, voltage, current FROM measurements WHERE channel = ? AND timestamp >= ? "
      "ORDER BY timestamp ASC, id ASC"));
  must(select.bindAll(1, from));
  std::int64_t rows = 0;
  while (must(select.step())) {
    auto time = select.columnText(0);
    auto voltage = select.columnDouble(1);
    auto current = select.columnDouble(2);
    benchmark::DoNotOptimize(time);
    benchmark::DoNotOptimize(voltage);
    benchmark::DoNotOptimize(current);
    ++rows;
  }
  return rows;
}

void BM_QueryGraphDataSince(benchmark::State& state) {
  auto& data = millionRows();
  auto store = must(DataStore::open(data.path, 0));
  auto raw = must(sqlite::Database::open(data.path));
  const std::string from = localTimestamp(data.first);
  // Warm the page cache for both.
  benchmark::DoNotOptimize(store->QueryGraphDataSince({1}, data.first, 2000));
  benchmark::DoNotOptimize(plainScan(raw, from));

  double storeSeconds = 0, baselineSeconds = 0;
  std::size_t points = 0;
  for (auto _ : state) {
    auto start = Steady::now();
    auto result = must(store->QueryGraphDataSince({1}, data.first, 2000));
    double took = secondsSince(start);
    points = result[1].size();
    start = Steady::now();
    if (plainScan(raw, from) != kRows) state.SkipWithError("baseline saw the wrong rows");
    baselineSeconds += secondsSince(start);
    storeSeconds += took;
    state.SetIterationTime(took);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["points"] = double(points);
  state.counters["ratio"] = storeSeconds / baselineSeconds;
}
BENCHMARK(BM_QueryGraphDataSince)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_InsertMeasurement(benchmark::State& state) {
  constexpr int kBatch = 500;
  test::TempDir dir;
  auto path = dir / "scpi_data.db";
  auto store = must(DataStore::open(path, 0));
  auto raw = must(sqlite::Database::open(path));
  must(raw.exec("PRAGMA synchronous = NORMAL"));  // as the store's own connection
  auto insert = must(raw.prepare(
      "INSERT INTO measurements (timestamp, channel, voltage, current) VALUES (?, ?, ?, ?)"));
  const std::string now = localTimestamp(SystemClock::now());

  double storeSeconds = 0, baselineSeconds = 0;
  for (auto _ : state) {
    auto start = Steady::now();
    for (int i = 0; i < kBatch; ++i) must(store->InsertMeasurement(i % 4 + 1, 12.0, 0.5));
    double took = secondsSince(start);
    start = Steady::now();
    for (int i = 0; i < kBatch; ++i) {
      insert.reset();
      must(insert.bindAll(now, i % 4 + 1, 12.0, 0.5));
      must(insert.run());
    }
    baselineSeconds += secondsSince(start);
    storeSeconds += took;
    state.SetIterationTime(took);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["ratio"] = storeSeconds / baselineSeconds;
}
BENCHMARK(BM_InsertMeasurement)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel
