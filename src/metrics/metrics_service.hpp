#pragma once
// The bench as Prometheus metrics: per channel readings, output state, mode
// and label; the connection; the measurement cycle as a histogram with its
// answered and failed counts; the logging run; the database. Served by its
// own read-only listener when the configuration names an address.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/connection_service.hpp"
#include "core/context.hpp"
#include "core/store_link.hpp"
#include "measure/cycle_observer.hpp"
#include "measure/measurement.hpp"
#include "metrics/histogram.hpp"
#include "metrics/metrics_server.hpp"
#include "setup/labels_service.hpp"

namespace korvel {

class MetricsService final : public CycleObserver {
 public:
  MetricsService(const ServiceContext& ctx, MeasurementService& measurement,
                 ConnectionService& connection, LabelsService& labels, const StoreLink& store);

  // Starts the listener when metrics.listen is set; says where on stdout
  // (tests and users find a port chosen by the system there).
  void start();
  void stop();

  void onCycle(const MeasuredCycle& cycle) override;
  // The exposition text of one scrape.
  std::string render();

 private:
  ServiceContext ctx_;
  MeasurementService& measurement_;
  ConnectionService& connection_;
  LabelsService& labels_;
  const StoreLink& store_;
  metrics::Histogram cycleSeconds_;
  std::atomic<std::int64_t> answered_{0};
  std::mutex serverMu_;  // start and stop
  std::unique_ptr<metrics::MetricsServer> server_;  // guarded by serverMu_
};

}  // namespace korvel
