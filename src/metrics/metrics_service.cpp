#include "metrics/metrics_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "config/listen_address.hpp"
#include "metrics/exposition.hpp"
#include "metrics/families.hpp"
#include "record/data_store.hpp"

namespace korvel {
namespace {

using metrics::Family;
using metrics::Labels;

Family family(const metrics::FamilyDef& def, std::vector<metrics::Sample> samples = {}) {
  return {std::string(def.name), std::string(def.help), std::string(def.type), std::move(samples)};
}

}  // namespace

MetricsService::MetricsService(const ServiceContext& ctx, MeasurementService& measurement,
                               ConnectionService& connection, LabelsService& labels,
                               const StoreLink& store, MetricsLinks links)
    : ctx_(ctx),
      measurement_(measurement),
      connection_(connection),
      labels_(labels),
      store_(store),
      links_(std::move(links)),
      // A cycle takes a few round trips per channel: tens of milliseconds on
      // Ethernet, seconds on a slow serial line.
      cycleSeconds_({0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10}) {}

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
  const std::string host = address->host.find(':') != std::string::npos
                               ? "[" + address->host + "]"
                               : address->host;
  std::printf("metrics: http://%s:%d/metrics\n", host.c_str(), server->port());
  std::fflush(stdout);
  server_ = std::move(server);
}

void MetricsService::stop() {
  std::lock_guard lock(serverMu_);
  server_.reset();
}

void MetricsService::onCycle(const MeasuredCycle& cycle) {
  if (!cycle.answered) return;
  ++answered_;
  cycleSeconds_.observe(static_cast<double>(cycle.cycleMs) / 1000.0);
}

std::vector<ChannelSetValue> MetricsService::setValues() {
  const auto steadyMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  const std::int64_t interval = 1000LL * std::max(1, ctx_.config.get()->UpdateIntervalSec);
  {
    std::lock_guard lock(setMu_);
    if (setValuesReadMs_ != 0 && steadyMs() - setValuesReadMs_ < interval) return setValues_;
  }
  // Read outside the lock: it is instrument I/O.
  std::vector<ChannelSetValue> values = links_.setValues();
  std::lock_guard lock(setMu_);
  setValues_ = values;
  setValuesReadMs_ = steadyMs();
  return values;
}

std::string MetricsService::render() {
  const auto config = ctx_.config.get();
  const InstrumentState state = measurement_.GetInstrumentState();
  const ConnectionInfo conn = connection_.GetConnectionState();
  const Labels device = {{"device", config->Nickname}};

  Family voltage = family(metrics::kChannelVoltage);
  Family current = family(metrics::kChannelCurrent);
  Family power = family(metrics::kChannelPower);
  Family output = family(metrics::kChannelOutput);
  Family mode = family(metrics::kChannelMode);
  const auto channelLabels = [&](int ch) -> Labels {
    return {{"channel", std::to_string(ch)},
            {"label", labels_.channelLabel(ch)},
            {"device", config->Nickname}};
  };
  for (const ChannelState& ch : state.Channels) {
    const Labels labels = channelLabels(ch.Channel);
    if (ch.VOK) voltage.samples.push_back({"", labels, ch.Voltage});
    if (ch.COK) current.samples.push_back({"", labels, ch.Current});
    if (ch.VOK && ch.COK) power.samples.push_back({"", labels, ch.Voltage * ch.Current});
    if (ch.OutputKnown) output.samples.push_back({"", labels, ch.Output ? 1.0 : 0.0});
    for (const char* m : {"CC", "CV", "UR"}) {
      Labels withMode = labels;
      withMode.emplace_back("mode", m);
      mode.samples.push_back({"", std::move(withMode), ch.Mode == m ? 1.0 : 0.0});
    }
  }
  std::vector<Family> families = {voltage, current, power, output, mode};

  if (links_.setValues) {
    Family setVoltage = family(metrics::kVoltageSetpoint);
    Family setCurrent = family(metrics::kCurrentSetpoint);
    for (const ChannelSetValue& set : state.Connected ? setValues() : std::vector<ChannelSetValue>{}) {
      if (!set.error.empty()) continue;  // unreadable: no sample rather than a false zero
      setVoltage.samples.push_back({"", channelLabels(set.channel), set.voltage});
      setCurrent.samples.push_back({"", channelLabels(set.channel), set.current});
    }
    families.push_back(std::move(setVoltage));
    families.push_back(std::move(setCurrent));
  }

  Family connected = family(metrics::kConnected, {{"", device, state.Connected ? 1.0 : 0.0}});
  Family connState = family(metrics::kConnectionState);
  for (ConnState s : {ConnState::Disconnected, ConnState::Connecting, ConnState::Connected,
                      ConnState::Lost, ConnState::Reconnecting}) {
    Labels l = device;
    l.emplace_back("state", std::string(connStateText(s)));
    connState.samples.push_back({"", std::move(l), conn.State == s ? 1.0 : 0.0});
  }
  const auto answered = static_cast<double>(answered_.load());
  const auto all = static_cast<double>(measurement_.cycleCount());
  families.insert(
      families.end(),
      {connected, connState,
       family(metrics::kReconnects, {{"", device, static_cast<double>(conn.Reconnects)}}),
       cycleSeconds_.family(std::string(metrics::kCycleDuration.name),
                            std::string(metrics::kCycleDuration.help), device),
       family(metrics::kCyclesAnswered, {{"", device, answered}}),
       family(metrics::kCyclesFailed, {{"", device, all > answered ? all - answered : 0.0}}),
       family(metrics::kMonitoring, {{"", device, state.Monitoring ? 1.0 : 0.0}}),
       family(metrics::kLoggingActive, {{"", device, state.Logging ? 1.0 : 0.0}})});

  if (links_.loggingRun) {
    Family progress = family(metrics::kLoggingProgress);
    Family plannedEnd = family(metrics::kLoggingPlannedEnd);
    if (const auto run = links_.loggingRun()) {
      progress.samples.push_back({"", device, run->ratio});
      plannedEnd.samples.push_back({"", device, static_cast<double>(run->plannedEndMs) / 1000.0});
    }
    families.push_back(std::move(progress));
    families.push_back(std::move(plannedEnd));
  }
  if (links_.warningsActive)
    families.push_back(family(metrics::kWarningsActive,
                              {{"", device, static_cast<double>(links_.warningsActive())}}));

  Family rows = family(metrics::kDatabaseRows);
  Family bytes = family(metrics::kDatabaseSize);
  if (auto store = store_.get()) {
    rows.samples.push_back({"", device, static_cast<double>(store->Stats().rows)});
    // The file and its write-ahead log together are what the disk holds.
    std::uintmax_t size = 0;
    const auto db = dbPath(config->Demo);
    for (const auto& file : {db, std::filesystem::path(db.string() + "-wal")}) {
      std::error_code ec;
      const auto n = std::filesystem::file_size(file, ec);
      if (!ec) size += n;
    }
    bytes.samples.push_back({"", device, static_cast<double>(size)});
  }
  families.push_back(std::move(rows));
  families.push_back(std::move(bytes));
  return metrics::render(families);
}

}  // namespace korvel
