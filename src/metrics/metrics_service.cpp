/*
 * Gathers the bench's state at scrape time and serves it as Prometheus text. onCycle() feeds the
 * answered count and the duration histogram as cycles finish; render() joins these with what the
 * measurement, connection, labels and store services report at that moment. start() hands render()
 * to a listener whose threads call it while cycles go on, which is why the count is atomic and the
 * histogram locks itself. serverMu_ guards the listener's lifetime, not the data.
 */
#include "metrics/metrics_service.hpp"

#include <cstdio>
#include <filesystem>

#include "config/listen_address.hpp"
#include "metrics/exposition.hpp"
#include "record/data_store.hpp"

namespace korvel {
namespace {

using metrics::Family;
using metrics::Labels;

// Has no samples yet. If none are added, the scrape still shows the family's HELP and TYPE lines.
Family gauge(std::string name, std::string help) {
  return {std::move(name), std::move(help), "gauge", {}};
}

}  // namespace

// The services and the store link are held by reference and must outlive this object.
MetricsService::MetricsService(const ServiceContext& ctx, MeasurementService& measurement,
                               ConnectionService& connection, LabelsService& labels,
                               const StoreLink& store)
    : ctx_(ctx),
      measurement_(measurement),
      connection_(connection),
      labels_(labels),
      store_(store),
      // A cycle takes a few round trips per channel: tens of milliseconds on
      // Ethernet, seconds on a slow serial line.
      cycleSeconds_({0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10}) {}

// An empty address means no listener. An unreadable address and a failed bind end alike: an error
// notice, with the new server dropped and server_ left as it was.
void MetricsService::start() {
  const std::string listen = ctx_.config.get()->Metrics.Listen;
  if (listen.empty()) return;
  auto address = parseListenAddress(listen);
  std::lock_guard lock(serverMu_);
  auto server = std::make_unique<metrics::MetricsServer>([this] { return render(); });
  Status started = address ? server->start(*address) : Status(fail(address.error()));
  if (!started) {
    ctx_.notices.notify(NoticeLevel::Error, "metrics", "metrics: " + started.error().text());
    return;
  }
  // An IPv6 host needs brackets in a URL, or its colons would run into the port: ::1 becomes
  // [::1].
  const std::string host = address->host.find(':') != std::string::npos
                               ? "[" + address->host + "]"
                               : address->host;
  std::printf("metrics: http://%s:%d/metrics\n", host.c_str(), server->port());
  // Into a pipe stdout is buffered, so without the flush a reader waiting for the port might not
  // see the line.
  std::fflush(stdout);
  server_ = std::move(server);
}

// Destroying the server joins its thread while serverMu_ is held. render() must therefore not take
// this mutex, or a scrape in progress would deadlock with the join.
void MetricsService::stop() {
  std::lock_guard lock(serverMu_);
  server_.reset();
}

void MetricsService::onCycle(const MeasuredCycle& cycle) {
  // Unanswered cycles stay out of the histogram too, so timeouts do not distort the durations;
  // render() derives their number from the total.
  if (!cycle.answered) return;
  ++answered_;
  // Milliseconds to seconds, as the bounds are: 30 ms is 0.03 and falls in the 0.05 bucket.
  cycleSeconds_.observe(static_cast<double>(cycle.cycleMs) / 1000.0);
}

std::string MetricsService::render() {
  const auto config = ctx_.config.get();
  // One state for all the channel families, so the power of a scrape is the product of the voltage
  // and current shown beside it.
  const InstrumentState state = measurement_.GetInstrumentState();
  const ConnectionInfo conn = connection_.GetConnectionState();
  const Labels device = {{"device", config->Nickname}};

  Family voltage = gauge("korvel_channel_voltage_volts", "Measured output voltage.");
  Family current = gauge("korvel_channel_current_amperes", "Measured output current.");
  Family power = gauge("korvel_channel_power_watts", "Output power, voltage times current.");
  Family output = gauge("korvel_channel_output_on", "1 while the output is switched on.");
  Family mode = gauge("korvel_channel_mode",
                      "1 for the regulation mode the channel is in (CC, CV or UR).");
  for (const ChannelState& ch : state.Channels) {
    Labels labels = {{"channel", std::to_string(ch.Channel)},
                     {"label", labels_.channelLabel(ch.Channel)},
                     {"device", config->Nickname}};
    // A value that was not read gets no sample, since a 0 would look like a real measurement.
    // Power needs both readings.
    if (ch.VOK) voltage.samples.push_back({"", labels, ch.Voltage});
    if (ch.COK) current.samples.push_back({"", labels, ch.Current});
    if (ch.VOK && ch.COK) power.samples.push_back({"", labels, ch.Voltage * ch.Current});
    if (ch.OutputKnown) output.samples.push_back({"", labels, ch.Output ? 1.0 : 0.0});
    // All three modes are written, so a mode just left drops to 0 instead of vanishing. A mode
    // outside the list leaves all three at 0.
    for (const char* m : {"CC", "CV", "UR"}) {
      Labels withMode = labels;
      withMode.emplace_back("mode", m);
      mode.samples.push_back({"", std::move(withMode), ch.Mode == m ? 1.0 : 0.0});
    }
  }

  Family connected = gauge("korvel_connected", "1 while the instrument is connected and identified.");
  connected.samples.push_back({"", device, state.Connected ? 1.0 : 0.0});
  Family connState = gauge("korvel_connection_state", "1 for the connection's present state.");
  // A state missing from this list would show as 0 for all the others.
  for (ConnState s : {ConnState::Disconnected, ConnState::Connecting, ConnState::Connected,
                      ConnState::Lost, ConnState::Reconnecting}) {
    Labels l = device;
    l.emplace_back("state", std::string(connStateText(s)));
    connState.samples.push_back({"", std::move(l), conn.State == s ? 1.0 : 0.0});
  }
  Family reconnects = {"korvel_reconnects_total", "Reconnections since the program started.",
                       "counter", {{"", device, static_cast<double>(conn.Reconnects)}}};

  const auto answered = static_cast<double>(answered_.load());
  const auto all = static_cast<double>(measurement_.cycleCount());
  Family answeredCycles = {"korvel_cycles_answered_total",
                           "Measurement cycles the instrument answered.", "counter",
                           {{"", device, answered}}};
  // The two counts are read one after the other and may not match, so the difference stops at
  // zero: 120 cycles with 117 answered give 3, while 117 with 118 give 0, not -1.
  Family failedCycles = {"korvel_cycles_failed_total",
                         "Measurement cycles without any answer.", "counter",
                         {{"", device, all > answered ? all - answered : 0.0}}};
  Family monitoring = gauge("korvel_monitoring", "1 while the measurement cycle runs.");
  monitoring.samples.push_back({"", device, state.Monitoring ? 1.0 : 0.0});
  Family logging = gauge("korvel_logging_active", "1 while a logging run records.");
  logging.samples.push_back({"", device, state.Logging ? 1.0 : 0.0});

  Family rows = gauge("korvel_database_rows", "Readings stored in the database.");
  Family bytes = gauge("korvel_database_size_bytes", "Size of the database file.");
  // Without an open store both families stay empty, which differs from a database with 0 rows.
  if (auto store = store_.get()) {
    rows.samples.push_back({"", device, static_cast<double>(store->Stats().rows)});
    // The file and its write-ahead log together are what the disk holds.
    std::uintmax_t size = 0;
    const auto db = dbPath(config->Demo);
    for (const auto& file : {db, std::filesystem::path(db.string() + "-wal")}) {
      std::error_code ec;
      const auto n = std::filesystem::file_size(file, ec);
      // On failure file_size returns the largest uintmax_t, which must not be added. A missing
      // -wal file thus counts as nothing.
      if (!ec) size += n;
    }
    bytes.samples.push_back({"", device, static_cast<double>(size)});
  }

  // This list fixes the order of the output, and a family left out of it does not appear. The
  // histogram is read later than answered_, so its _count can differ slightly from the answered
  // counter in the same scrape.
  return metrics::render({voltage, current, power, output, mode, connected, connState, reconnects,
                          cycleSeconds_.family("korvel_cycle_duration_seconds",
                                               "Duration of answered measurement cycles.", device),
                          answeredCycles, failedCycles, monitoring, logging, rows, bytes});
}

}  // namespace korvel
