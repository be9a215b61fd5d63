#pragma once
// The graph's bound operations: its points from the measurement database or
// from the newest log file, the reference times of its time axis, and the
// graph reset that hides older database points. New points are announced by
// the measurement cycle ("graph-refresh"), not here.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/context.hpp"
#include "core/store_link.hpp"
#include "record/graph_data.hpp"
#include "record/log_file_index.hpp"

namespace korvel {

class Operations;

// What the graph learns of logging runs.
struct GraphRunLinks {
  // Start of the current or last run; nothing before the first.
  std::function<std::optional<SystemClock::time_point>()> lastStart;
  std::function<bool()> active;
};

class GraphService {
 public:
  // The program's start is taken as now.
  GraphService(const ServiceContext& ctx, StoreLink& store, GraphRunLinks runs);

  void bind(Operations& ops);

  // No channels means channels 1..N of the instrument.
  GraphResponse GetGraphDataDB(std::vector<int> channels);
  GraphResponse GetGraphDataDBSince(std::vector<int> channels, std::int64_t sinceMs);
  // No channels means those found in the newest log file.
  GraphResponse GetGraphData(std::vector<int> channels);
  GraphAnchors GetGraphAnchors() const;
  // Hides the database points before now from GetGraphDataDB until the
  // program ends; nothing is deleted.
  void ResetGraphTime();

 private:
  ServiceContext ctx_;
  StoreLink& store_;
  const GraphRunLinks runs_;
  const SystemClock::time_point appStart_;
  std::atomic<std::int64_t> graphResetSec_{0};  // Unix seconds; 0 = never
  LogFileCache logCache_;                       // locks itself
};

}  // namespace korvel
