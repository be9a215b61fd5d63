#pragma once
// The bench as Prometheus metrics: per channel readings, setpoints, output
// state, mode and label; the connection; the measurement cycle as a
// histogram with its answered and failed counts; the logging run; active
// warnings; the database. Served by its own read-only listener when the
// configuration names an address.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/connection_service.hpp"
#include "core/context.hpp"
#include "core/store_link.hpp"
#include "measure/cycle_observer.hpp"
#include "measure/measurement.hpp"
#include "measure/setpoints.hpp"
#include "metrics/histogram.hpp"
#include "metrics/metrics_server.hpp"
#include "setup/labels_service.hpp"

namespace korvel {

// The logging run as the metrics show it.
struct RunProgress {
  double ratio = 0;                // of the run's time elapsed, 0..1
  std::int64_t plannedEndMs = 0;   // Unix ms
};

// What the metrics read from services they need nothing else of. A family
// whose link is unset is left out of the exposition.
struct MetricsLinks {
  // The set values read from the instrument; empty without a connection.
  std::function<std::vector<ChannelSetValue>()> setValues;
  // The active logging run; none between runs.
  std::function<std::optional<RunProgress>()> loggingRun;
  // The number of warnings in force.
  std::function<int()> warningsActive;
};

class MetricsService final : public CycleObserver {
 public:
  MetricsService(const ServiceContext& ctx, MeasurementService& measurement,
                 ConnectionService& connection, LabelsService& labels, const StoreLink& store,
                 MetricsLinks links = {});

  // Starts the listener when metrics.listen is set; says where on stdout
  // (tests and users find a port chosen by the system there).
  void start();
  void stop();

  void onCycle(const MeasuredCycle& cycle) override;
  // The exposition text of one scrape.
  std::string render();

 private:
  // The set values of the last read: the instrument is asked at most once an
  // update interval however often it is scraped.
  std::vector<ChannelSetValue> setValues();

  ServiceContext ctx_;
  MeasurementService& measurement_;
  ConnectionService& connection_;
  LabelsService& labels_;
  const StoreLink& store_;
  const MetricsLinks links_;
  metrics::Histogram cycleSeconds_;
  std::atomic<std::int64_t> answered_{0};
  std::mutex setMu_;
  std::vector<ChannelSetValue> setValues_;  // guarded by setMu_
  std::int64_t setValuesReadMs_ = 0;        // guarded by setMu_; 0 before the first read
  std::mutex serverMu_;  // start and stop
  std::unique_ptr<metrics::MetricsServer> server_;  // guarded by serverMu_
};

}  // namespace korvel
