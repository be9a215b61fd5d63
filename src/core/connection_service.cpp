/*
 * Keeps the instrument link up: one loop connects, identifies the device, probes it about every 5
 * s and, after a loss, retries with delays growing from 1 to 30 s. Measurement cycles report
 * through answered and unanswered, which may drop the link; the loop notices that on its next
 * pass. State changes go into record_ and from there to the page as events. Reconnect and
 * reapplyProfile can arrive during a connect, so they raise generation_, and an attempt begun
 * under an older count discards its link. They then use wake_ to end the loop's current wait.
 */
#include "core/connection_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "core/bridge.hpp"
#include "i18n/printf_format.hpp"
#include "i18n/translator.hpp"
#include "profile/reply_decode.hpp"
#include "session/errors.hpp"
#include "sim/sim_conn.hpp"
#include "sim/sim_device.hpp"

namespace korvel {

const Error errNoIDN{ErrorKind::Other, "device does not answer *IDN?"};
// A signal from connectAndIdentify to loop, which recognises it and tries again without a delay, a
// notice or a counted failure.
const Error errSuperseded{ErrorKind::Other, "the connection settings changed while connecting"};

namespace {

using namespace std::chrono_literals;

// True when err is, or wraps, the value (same kind and text).
bool isValue(const Error& err, const Error& value) {
  for (const Error* e = &err; e; e = e->cause())
    if (e->kind() == value.kind() && e->text() == value.text()) return true;
  return false;
}

bool codeIn(int code, std::initializer_list<int> codes) {
  // Zero means that no system code is present, so it matches no list.
  return code != 0 && std::ranges::find(codes, code) != codes.end();
}

}  // namespace

std::chrono::seconds backoffDelay(int n) {
  // The last entry is also the ceiling: n of 1 waits 2 s, while 4 and anything above wait 30 s.
  static constexpr std::array<std::chrono::seconds, 5> table{1s, 2s, 5s, 10s, 30s};
  return table[static_cast<std::size_t>(std::clamp(n, 0, 4))];
}

std::string classifyError(const Error* err) {
  if (!err) return {};
  // Known errors come before system codes. A plain ETIMEDOUT is therefore "unreachable" below;
  // "timeout" is kept for session::ErrTimeout, wrapped or not.
  if (isValue(*err, session::ErrTimeout)) return "timeout";
  if (err->is(ErrorKind::NotConnected)) return "not_connected";
  if (isValue(*err, errNoIDN)) return "no_idn";
  // The system's code where there is one, else the kind the transport gave.
  const int code = err->rootSysCode();
  // Tested ahead of the transport's kind, so a refused connection that the transport marks
  // Unreachable is still reported as "refused".
  if (codeIn(code, {ECONNREFUSED})) return "refused";
  if (codeIn(code, {ETIMEDOUT, EHOSTUNREACH, ENETUNREACH, EHOSTDOWN, ENETDOWN}) ||
      err->is(ErrorKind::Unreachable))
    return "unreachable";
  // Lack of access rights and a port in use share one class, so EACCES and EBUSY both give
  // "port_busy".
  if (codeIn(code, {EBUSY, EACCES, EPERM}) || err->is(ErrorKind::Permission)) return "port_busy";
  if (codeIn(code, {ENOENT, ENODEV, ENXIO}) || err->is(ErrorKind::NotFound)) return "port_missing";
  return "io";
}

// The context is copied but consists of references, and record_ keeps one to the clock. Those
// objects, the link and the profile chooser must outlive this service.
ConnectionService::ConnectionService(const ServiceContext& ctx, InstrumentLink& link,
                                     ProfileChooser& profiles)
    : ctx_(ctx), link_(link), profiles_(profiles), record_(ctx.clock) {}

ConnectionService::~ConnectionService() = default;

void ConnectionService::bind(Operations& ops) {
  using nlohmann::json;
  ops.bind("GetDeviceProfile",
           [this](const json&) { return json(link_.profile()->DisplayName()); });
  // Unlike a plain read of the cache, this may query the device when no reply is stored, and it
  // also emits an event.
  ops.bind("GetDeviceID", [this](const json&) { return json(GetDeviceID()); });
  ops.bind("IsIdnOk", [this](const json&) { return json(link_.identified()); });
  ops.bind("GetChannels", [this](const json&) { return json(link_.channels()); });
  ops.bind("GetConnectionState", [this](const json&) { return json(GetConnectionState()); });
  // Uses the default reason, "manual reconnect", and answers with a JSON null.
  ops.bind("Reconnect", [this](const json&) {
    Reconnect();
    return json();
  });
}

Status ConnectionService::connectDevice() {
  const auto cfg = ctx_.config.get();
  session::PowerSupply& supply = link_.supply();
  if (cfg->Demo) {
    // Later demo connects attach a new connection to the same simulated device, so its state
    // carries over. The callbacks look up the profile and channel count at the time of use.
    std::call_once(simOnce_, [this] {
      sim_ = std::make_shared<sim::SimDevice>([this] { return link_.profile(); },
                                              [this] { return link_.channels(); });
    });
    supply.Attach(sim::newSimConn(sim_));
    return ok();
  }
  if (cfg->Interface == "COM")
    return supply.ConnectCOM(cfg->COM.Port, cfg->COM.BaudRate, cfg->COM.DataBits,
                             cfg->COM.StopBits.String(), cfg->COM.Parity);
  if (cfg->Interface == "USB")
    return supply.ConnectUSB(cfg->USB.VID, cfg->USB.PID, cfg->USB.Serial, cfg->USB.Port,
                             cfg->USB.BaudRate);
  // Reached for any Interface value other than "COM" and "USB", so Ethernet acts as the default.
  return supply.ConnectEthernet(cfg->Ethernet.IP, cfg->Ethernet.Port);
}

std::string ConnectionService::identify() {
  session::PowerSupply& supply = link_.supply();
  const auto previous = supply.ReadTimeout();
  const bool raise = previous < 1500ms;
  // Gives a slow device at least 1.5 s to identify itself. A limit of 800 ms is raised and later
  // restored; one of 3 s stays as it is.
  if (raise) supply.SetReadTimeout(1500);
  std::string query = link_.profile()->ReadIDN;
  if (text::trim(query).empty()) query = "*IDN?";
  std::string result;
  for (int attempt = 0; attempt < 3 && supply.Connected(); ++attempt) {
    // Leaves 200 ms between attempts, with none before the first. wait returns false on quit,
    // which ends the tries.
    if (attempt > 0 && !ctx_.tasks.wait(200ms)) break;
    std::string reply(text::trim(supply.Query(query)));
    // The namespace is spelled out because the member function answered() would otherwise hide the
    // free function that tests a reply.
    if (korvel::answered(reply)) {
      result = std::move(reply);
      break;
    }
  }
  if (raise)
    supply.SetReadTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(previous).count());
  return result;
}

Status ConnectionService::connectAndIdentify() {
  // Must be read before connectDevice takes its configuration snapshot, so that a reconnect asked
  // for after that point shows up as a changed count.
  const std::uint64_t generation = generation_.load();
  if (auto opened = connectDevice(); !opened) return opened;
  link_.setIdentified(false);
  const std::string reply = identify();
  // A reconnect asked for before the link was attached found nothing to
  // drop: the link made with the old settings must not stay.
  if (generation_.load() != generation) {
    link_.supply().Drop(errSuperseded);
    return fail(errSuperseded);
  }
  if (reply.empty()) {
    // A silent link must not stay connected, or loop would keep probing it instead of trying
    // again.
    link_.supply().Drop(errNoIDN);
    return fail(errNoIDN);
  }
  // Done before the profile is fetched below, so the init commands come from the profile chosen
  // for this reply.
  if (profiles_.pending()) profiles_.choose(reply, false);
  link_.setIdn(reply);
  link_.setIdentified(true);
  const auto profile = link_.profile();
  for (const std::string& command : profile->Device.InitCommands)
    if (!text::trim(command).empty()) link_.supply().Command(command);
  return ok();
}

// A single query with the normal read time-out, without the retries of identify. On failure the
// identity is marked unconfirmed, but the stored reply is left alone.
std::string ConnectionService::queryIdn() {
  session::PowerSupply& supply = link_.supply();
  if (supply.Connected()) {
    std::string reply(text::trim(supply.Query(link_.profile()->ReadIDN)));
    if (korvel::answered(reply)) {
      link_.setIdn(reply);
      link_.setIdentified(true);
      return reply;
    }
  }
  link_.setIdentified(false);
  return {};
}

std::string ConnectionService::deviceID() {
  std::string id = link_.idn();
  if (id.empty()) id = queryIdn();
  // The translated label is only returned, not stored, so a later call tries the device again.
  if (id.empty()) id = ctx_.texts.tr()->Tr("label.unknown");
  return id;
}

std::string ConnectionService::GetDeviceID() {
  std::string id = deviceID();
  // Emitted after deviceID, which may just have changed the identified flag.
  ctx_.events.emit("connection-status", link_.identified());
  return id;
}

void ConnectionService::answered() {
  failStreak_ = 0;
  // Bypasses changeState, so routine good cycles produce no events.
  record_.change([&](ConnectionInfo& info) { info.LastOKMs = ctx_.clock.nowMs(); });
}

void ConnectionService::unanswered() {
  if (healthPaused_) return;
  session::PowerSupply& supply = link_.supply();
  const int streak = ++failStreak_;
  // The first two misses are only counted; the third asks the device for its identity before the
  // link is judged.
  if (streak < 3 || !supply.Connected()) return;
  const auto profile = link_.profile();
  auto reply = supply.QueryE(profile->ReadIDN);
  if (!reply || !korvel::answered(*reply)) {
    supply.Drop(Error(fmt::format("no answer in {} consecutive cycles", streak)));
    // Lets the loop handle the loss now instead of at the end of its 500 ms wait.
    wake_.wake();
    return;
  }
  // An answer proves the link works, so three further misses are needed before this check runs
  // again.
  failStreak_ = 0;
  ctx_.notices.notify(NoticeLevel::Warn, "conn.noreadings",
                      ctx_.texts.tr()->TrF("conn.notice.noreadings", profile->DisplayName()));
}

void ConnectionService::pauseHealth(bool paused) {
  // Cleared before the pause is lifted. Otherwise a count of 2 left from earlier would make the
  // next single miss the third.
  if (!paused) failStreak_ = 0;
  healthPaused_ = paused;
}

void ConnectionService::Reconnect(std::string_view reason) {
  ctx_.trail.action("Reconnect", reason);
  // Raised before the link is tested: if a connect under way attaches just after that test, it
  // still sees the new count and drops its link.
  ++generation_;
  if (link_.supply().Connected()) link_.supply().Drop(Error(std::string(reason)));
  link_.setIdentified(false);
  wake_.wake();
}

bool ConnectionService::reapplyProfile() {
  ++generation_;  // a connect under way must not keep the old profile
  // Kept from before the drop, because the caller is told whether a link was given up.
  const bool wasConnected = link_.supply().Connected();
  if (wasConnected) {
    link_.supply().Drop(Error("device profile changed"));
    link_.setIdentified(false);
  }
  profiles_.choose("", true);
  // Comes after the profile is loaded, so the attempt it triggers starts with the new one.
  wake_.wake();
  return wasConnected;
}

ConnectionInfo ConnectionService::GetConnectionState() const {
  // Works on a copy of the record; the fields set below are current values that the record does
  // not keep up to date.
  ConnectionInfo info = record_.info();
  info.Resource = resourceString();
  info.IDN = link_.idn();
  info.Profile = link_.profile()->DisplayName();
  info.Channels = link_.channels();
  info.FailStreak = failStreak_;
  return info;
}

std::string ConnectionService::resourceString() const {
  const auto cfg = ctx_.config.get();
  if (cfg->Demo) return ctx_.texts.tr()->Tr("demo.resource");
  if (cfg->Interface == "COM") return fmt::format("{} · {} baud", cfg->COM.Port, cfg->COM.BaudRate);
  if (cfg->Interface == "USB") {
    if (!cfg->USB.VID.empty() || !cfg->USB.PID.empty())
      return fmt::format("USB {}:{}", cfg->USB.VID, cfg->USB.PID);
    return "USB " + cfg->USB.Port;
  }
  return fmt::format("{}:{}", cfg->Ethernet.IP, cfg->Ethernet.Port);
}

void ConnectionService::emitConnection() {
  const ConnectionInfo info = GetConnectionState();
  ctx_.events.emit("connection", info);
  ctx_.events.emit("connection-status", info.State == ConnState::Connected);
}

void ConnectionService::changeState(const std::function<void(ConnectionInfo&)>& change) {
  const ConnectionRecord::StateChange changed = record_.change(change);
  // Only a change of State is written to the trail. A further failed attempt that alters just the
  // error or retry time still reaches the page through emitConnection.
  if (changed.info.State != changed.oldState)
    ctx_.trail.debug(
        "CONN", formatPrintfOf("state %s -> %s (resource %s, error %q, code %s)",
                               connStateText(changed.oldState), connStateText(changed.info.State),
                               resourceString(), changed.info.LastError, changed.info.ErrorCode));
  emitConnection();
}

void ConnectionService::probe(std::chrono::steady_clock::time_point& lastProbe) {
  // Stays silent while health checks are paused or a listener is judging the link itself.
  // lastProbe is left as it is, so a probe may follow immediately afterwards.
  if (healthPaused_ ||
      std::ranges::any_of(listeners_, [](const ConnectionListener* l) { return l->judgesLink(); }))
    return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastProbe < ctx_.tasks.scaled(5s)) return;
  // Set before the query, so a slow reply does not lengthen the interval.
  lastProbe = now;
  auto reply = link_.supply().QueryE(link_.profile()->ReadIDN);
  if (reply && korvel::answered(*reply))
    answered();
  else
    unanswered();
}

void ConnectionService::loop(std::stop_token stop) {
  // Fetches the catalogue at each use, so notices follow a language change while the loop runs.
  const auto tr = [this] { return ctx_.texts.tr(); };
  int n = 0;
  auto lastProbe = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    if (link_.supply().Connected()) {
      probe(lastProbe);
      if (!wake_.sleep(ctx_.tasks.scaled(500ms), stop)) return;
      continue;
    }

    // True once per loss: the record still says Connected although the link is gone, and the
    // change below ends that.
    if (record_.info().State == ConnState::Connected) {
      link_.setIdentified(false);
      const auto last = link_.supply().LastError();
      const std::string lastText = last ? last->text() : std::string();
      changeState([&](ConnectionInfo& info) {
        info.State = ConnState::Lost;
        info.LastError = lastText;
        info.ErrorCode = "lost";
        ++info.Reconnects;
      });
      ctx_.notices.notify(NoticeLevel::Error, "conn.lost", tr()->TrF("conn.notice.lost", lastText));
      n = 0;
    }
    // Handling a loss takes time, so stop is checked again before a new attempt begins.
    if (stop.stop_requested()) return;
    const bool before = record_.everConnected();
    changeState([&](ConnectionInfo& info) {
      info.State = before ? ConnState::Reconnecting : ConnState::Connecting;
      info.Attempt = n + 1;
      info.NextRetryMs = 0;
    });

    if (auto connected = connectAndIdentify(); !connected) {
      // Skips the failure handling below: n, the stored error and the delay are not touched.
      if (isValue(connected.error(), errSuperseded)) continue;  // at once, with the new settings
      const auto delay = backoffDelay(n);
      ++n;
      const Error& err = connected.error();
      changeState([&](ConnectionInfo& info) {
        info.LastError = err.text();
        info.ErrorCode = classifyError(&err);
        info.NextRetryMs = ctx_.clock.nowMs() + std::chrono::milliseconds(delay).count();
      });
      // n was just raised, so 1 means the first failure of the series; repeats stay quiet.
      if (n == 1)
        ctx_.notices.notify(NoticeLevel::Warn, "conn.failed",
                            tr()->TrF("conn.notice.failed", err.text()));
      if (!wake_.sleep(ctx_.tasks.scaled(delay), stop)) return;
      continue;
    }

    n = 0;
    lastProbe = std::chrono::steady_clock::now();
    failStreak_ = 0;
    const std::string reply = link_.idn();
    // Compares this reply with the previous one and then replaces it, so it must run once per
    // successful connection.
    const ConnectionRecord::Identity id = record_.recordSuccess(reply);
    changeState([&](ConnectionInfo& info) {
      info.State = ConnState::Connected;
      info.LastError.clear();
      info.ErrorCode.clear();
      info.NextRetryMs = 0;
      info.LastOKMs = ctx_.clock.nowMs();
    });
    // Checked first because a replaced device sets connectedBefore as well. Reply A followed later
    // by B lands here, A followed by A in the next branch.
    if (id.differentDevice) {
      ctx_.notices.notify(NoticeLevel::Warn, "conn.changed",
                          tr()->TrF("conn.notice.changed", reply));
      profiles_.choose(reply, true);
    } else if (id.connectedBefore) {
      ctx_.notices.notify(NoticeLevel::Info, "conn.reconnected", tr()->Tr("status.reconnected"));
    } else {
      ctx_.notices.notify(NoticeLevel::Info, "conn.connected",
                          tr()->TrF("status.profile", link_.profile()->DisplayName()));
    }
    // Listeners run last, when the state is published and the profile is settled. They run on the
    // loop's thread, so a slow one delays supervision.
    for (ConnectionListener* listener : listeners_) listener->connected();
  }
}

}  // namespace korvel
