#pragma once
// What the database benchmarks share: failures as exceptions (a benchmark has
// no one to hand an error to) and a measurement file seeded once per run.
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "record/data_store.hpp"
#include "record/sqlite.hpp"
#include "record/timestamp.hpp"
#include "support/temp_dir.hpp"

namespace korvel::bench {

template <class T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().text());
  return std::move(*result);
}

inline void must(Status status) {
  if (!status) throw std::runtime_error(status.error().text());
}

// rows rows, channels 1..channels in each cycle, a cycle a second up to now.
struct SeededRows {
  test::TempDir dir;
  std::filesystem::path path = dir / "scpi_data.db";
  SystemClock::time_point first;

  SeededRows(int rows, int channels)
      : first(SystemClock::now() - std::chrono::seconds(rows / channels)) {
    must(DataStore::open(path, 0))->Close();  // the schema
    auto db = must(sqlite::Database::open(path));
    auto tx = must(sqlite::Transaction::begin(db));
    auto insert = must(db.prepare(
        "INSERT INTO measurements (timestamp, channel, voltage, current) VALUES (?, ?, ?, ?)"));
    for (int cycle = 0; cycle < rows / channels; ++cycle) {
      const std::string time = localTimestamp(first + std::chrono::seconds(cycle));
      for (int ch = 1; ch <= channels; ++ch) {
        insert.reset();
        must(insert.bindAll(time, ch, 12.0 + cycle % 7 * 0.001, 0.5 + cycle % 11 * 0.001));
        must(insert.run());
      }
    }
    must(tx.commit());
  }

  std::int64_t firstMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(first.time_since_epoch()).count();
  }
};

}  // namespace korvel::bench
