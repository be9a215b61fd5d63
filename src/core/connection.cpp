// Connection supervision: opening and identifying the instrument, watching
// it, and reconnecting with a growing back-off after a loss.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "session/errors.hpp"
#include "sim/sim_conn.hpp"

namespace korvel {

// Matched by kind and text in classifyError, so a different error with the same kind and wording
// is reported as "no_idn" too.
const Error errNoIDN{ErrorKind::Other, "device does not answer *IDN?"};

namespace {

using namespace std::chrono_literals;

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  // Blank input has to leave here, because substr would throw if it were given npos as its start.
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

// "ERR" is compared as a whole string, so callers trim first; with a line ending still attached it
// would count as an answer.
bool answered(std::string_view reply) {
  return !reply.empty() && reply != "ERR";
}

// True when err is, or wraps, the value (same kind and text).
bool isValue(const Error& err, const Error& value) {
  for (const Error* e = &err; e; e = e->cause())
    if (e->kind() == value.kind() && e->text() == value.text()) return true;
  return false;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::ranges::any_of(needles,
                             [&](std::string_view n) { return text.find(n) != text.npos; });
}

}  // namespace

// The clamp makes any n usable as an index: 0 gives 1 s, 2 gives 5 s, 7 stays at 30 s and a
// negative n gives 1 s.
std::chrono::seconds backoffDelay(int n) {
  static constexpr std::array<std::chrono::seconds, 5> table{1s, 2s, 5s, 10s, 30s};
  return table[static_cast<std::size_t>(std::clamp(n, 0, 4))];
}

std::string classifyError(const Error* err) {
  if (!err) return {};
  // Known error values are tested before any wording. "timeout" is reserved for
  // session::ErrTimeout; a text such as "connection timed out" falls through to "unreachable"
  // below.
  if (isValue(*err, session::ErrTimeout)) return "timeout";
  if (isValue(*err, session::ErrNotConnected)) return "not_connected";
  if (isValue(*err, errNoIDN)) return "no_idn";
  std::string text = err->text();
  // The search words are lower case, so the text is lowered first. The unsigned char parameter
  // matters because tolower is undefined for negative values.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (containsAny(text, {"refused"})) return "refused";
  // The resolver's own words for an unknown host on this platform count
  // like "no such host".
  if (containsAny(
          text, {"timeout", "timed out", "no such host", "unreachable", "name or service not known",
                 "no address associated with hostname", "temporary failure in name resolution"}))
    return "unreachable";
  if (containsAny(text, {"busy", "access is denied", "permission"})) return "port_busy";
  // A missing device file reads "no such file or directory" / "no such device" here.
  if (containsAny(text,
                  {"not found", "no usb device", "no such file or directory", "no such device"}))
    return "port_missing";
  return "io";
}

Status App::connectDevice() {
  const Config cfg = config();
  if (cfg.Demo) {
    // The simulated device is built on the first demo connect and shared by later ones, so its
    // state outlives a reconnect. Its two callbacks ask for the profile and channel count when
    // called, not when built.
    std::call_once(simOnce_, [this] {
      sim_ = std::make_shared<sim::SimDevice>([this] { return scpi(); },
                                              [this] { return numChannels(); });
    });
    supply_.Attach(sim::newSimConn(sim_));
    return ok();
  }
  if (cfg.Interface == "COM")
    return supply_.ConnectCOM(cfg.COM.Port, cfg.COM.BaudRate, cfg.COM.DataBits,
                              cfg.COM.StopBits.String(), cfg.COM.Parity);
  if (cfg.Interface == "USB")
    return supply_.ConnectUSB(cfg.USB.VID, cfg.USB.PID, cfg.USB.Serial, cfg.USB.Port,
                              cfg.USB.BaudRate);
  // Ethernet is the fallback: an Interface value other than "COM" or "USB", including an empty
  // one, ends up here.
  return supply_.ConnectEthernet(cfg.Ethernet.IP, cfg.Ethernet.Port);
}

std::string App::identify() {
  const auto previous = supply_.ReadTimeout();
  const bool raise = previous < 1500ms;
  // The longer limit holds for identification alone. A setting of 500 ms becomes 1500 ms and is
  // put back below; one of 2000 ms is left untouched.
  if (raise) supply_.SetReadTimeout(1500);
  std::string query = scpi()->ReadIDN;
  if (trimmed(query).empty()) query = "*IDN?";
  std::string result;
  // Connected() is tested before each attempt, so the tries stop early if the link goes down
  // during a query. An empty result means no usable answer came.
  for (int attempt = 0; attempt < 3 && supply_.Connected(); ++attempt) {
    if (attempt > 0 && conn.waitForQuit(200ms)) break;
    std::string reply = trimmed(supply_.Query(query));
    if (answered(reply)) {
      result = std::move(reply);
      break;
    }
  }
  if (raise)
    supply_.SetReadTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(previous).count());
  return result;
}

Status App::connectAndIdentify() {
  if (auto opened = connectDevice(); !opened) return opened;
  idnOk = false;
  const std::string reply = identify();
  if (reply.empty()) {
    // Without this drop the link would still count as connected, and connLoop would go on probing
    // it instead of retrying.
    supply_.Drop(errNoIDN);
    return fail(errNoIDN);
  }
  // The profile choice comes before the init commands are read, so the commands sent below belong
  // to the newly chosen profile.
  if (profilePending) reprofile(reply, false);
  {
    std::unique_lock lock(idnMu_);
    idn_ = reply;
  }
  idnOk = true;
  const auto profile = scpi();
  for (const std::string& command : profile->Device.InitCommands)
    if (!trimmed(command).empty()) supply_.Command(command);
  return ok();
}

void App::markAlive() {
  failStreak = 0;
  // Uses conn.setConn directly rather than changeConn, so a good cycle does not call
  // emitConnection.
  conn.setConn([&](ConnectionInfo& info) { info.LastOKMs = conn.nowMs(); });
}

void App::markFailed() {
  if (healthPaused) return;
  const int streak = ++failStreak;
  // Two misses are only counted. From the third on, the device is asked for its identity, to tell
  // a dead link from a device that merely sends no readings.
  if (streak < 3 || !supply_.Connected()) return;
  const auto profile = scpi();
  auto reply = supply_.QueryE(profile->ReadIDN);
  if (!reply || !answered(trimmed(*reply))) {
    supply_.Drop(Error(fmt::format("no answer in {} consecutive cycles", streak)));
    // Ends connLoop's wait early, so the loss is handled without sitting out the rest of the 500
    // ms.
    conn.wake();
    return;
  }
  // The device did answer, so the count starts over and three more misses are needed before the
  // next check and notice.
  failStreak = 0;
  notify("warn", "conn.noreadings", tr()->TrF("conn.notice.noreadings", profile->DisplayName()));
}

void App::Reconnect() {
  if (supply_.Connected()) supply_.Drop(Error("manual reconnect"));
  // Also called without a link, when connLoop may be waiting out a retry delay.
  conn.wake();
}

std::vector<Notice> App::GetNotices() const {
  return conn.notices();
}

ConnectionInfo App::GetConnectionState() const {
  // The stored record supplies state, errors and times; the fields below are filled into this copy
  // from current values.
  ConnectionInfo info = conn.info();
  info.Resource = resourceString();
  info.IDN = cachedIDN();
  info.Profile = scpi()->DisplayName();
  info.Channels = numChannels();
  info.FailStreak = failStreak;
  return info;
}

std::string App::resourceString() const {
  const Config cfg = config();
  if (cfg.Demo) return tr()->Tr("demo.resource");
  if (cfg.Interface == "COM") return fmt::format("{} · {} baud", cfg.COM.Port, cfg.COM.BaudRate);
  if (cfg.Interface == "USB") {
    // One of the two IDs is enough for this form: a VID of 0403 with no PID gives "USB 0403:". The
    // port name is used when both are empty.
    if (!cfg.USB.VID.empty() || !cfg.USB.PID.empty())
      return fmt::format("USB {}:{}", cfg.USB.VID, cfg.USB.PID);
    return "USB " + cfg.USB.Port;
  }
  return fmt::format("{}:{}", cfg.Ethernet.IP, cfg.Ethernet.Port);
}

void App::emitConnection() {
  if (!context()) return;
  // Both events are built from one snapshot, so they cannot disagree about the state.
  const ConnectionInfo info = GetConnectionState();
  emit("connection", info);
  emit("connection-status", info.State == "connected");
}

void App::changeConn(const std::function<void(ConnectionInfo&)>& change) {
  conn.setConn(change);
  emitConnection();
}

void App::probe(std::chrono::steady_clock::time_point& lastProbe) {
  // lastProbe is not moved here, so the first pass after a run or pause may query at once.
  if (running || healthPaused) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastProbe < conn.scaled(5s)) return;
  // Stamped before the query, so the time spent waiting for a reply counts towards the next 5 s.
  lastProbe = now;
  auto reply = supply_.QueryE(scpi()->ReadIDN);
  if (reply && answered(trimmed(*reply)))
    markAlive();
  else
    markFailed();
}

// A pass either watches an existing link or makes one connection attempt. n counts the failures of
// the current series and selects the delay.
void App::connLoop() {
  int n = 0;
  auto lastProbe = std::chrono::steady_clock::now();
  while (!conn.stopped()) {
    if (supply_.Connected()) {
      probe(lastProbe);
      if (!conn.sleep(500ms)) return;
      continue;
    }

    // A record that still says "connected" without a link means the loss is new. The state changes
    // here, so the notice and the Reconnects count happen once per loss.
    if (conn.info().State == "connected") {
      idnOk = false;
      const auto last = supply_.LastError();
      const std::string lastText = last ? last->text() : std::string();
      changeConn([&](ConnectionInfo& info) {
        info.State = "lost";
        info.LastError = lastText;
        info.ErrorCode = "lost";
        ++info.Reconnects;
      });
      notify("error", "conn.lost", tr()->TrF("conn.notice.lost", lastText));
      n = 0;
    }
    const bool before = conn.everConnected();
    changeConn([&](ConnectionInfo& info) {
      info.State = before ? "reconnecting" : "connecting";
      info.Attempt = n + 1;
      info.NextRetryMs = 0;
    });

    if (auto connected = connectAndIdentify(); !connected) {
      // The delay is taken before n grows, so successive failures wait 1, 2, 5, 10, 30 and then 30
      // s again.
      const auto delay = backoffDelay(n);
      ++n;
      const Error& err = connected.error();
      changeConn([&](ConnectionInfo& info) {
        info.LastError = err.text();
        info.ErrorCode = classifyError(&err);
        info.NextRetryMs = conn.nowMs() + std::chrono::milliseconds(delay).count();
      });
      // Only the first failure of a series raises a notice; later ones just update the connection
      // state.
      if (n == 1) notify("warn", "conn.failed", tr()->TrF("conn.notice.failed", err.text()));
      if (!conn.sleep(delay)) return;
      continue;
    }

    n = 0;
    // Identification has just heard from the device, so the first probe is due a full interval
    // from now.
    lastProbe = std::chrono::steady_clock::now();
    failStreak = 0;
    const std::string reply = cachedIDN();
    const connManager::Identity id = conn.recordSuccess(reply);
    changeConn([&](ConnectionInfo& info) {
      info.State = "connected";
      info.LastError.clear();
      info.ErrorCode.clear();
      info.NextRetryMs = 0;
      info.LastOKMs = conn.nowMs();
    });
    // Tested first because a replaced device also has connectedBefore set, and would otherwise be
    // announced as a plain reconnect.
    if (id.differentDevice) {
      notify("warn", "conn.changed", tr()->TrF("conn.notice.changed", reply));
      reprofile(reply, true);
    } else if (id.connectedBefore) {
      notify("info", "conn.reconnected", tr()->Tr("status.reconnected"));
    } else {
      notify("info", "conn.connected", tr()->TrF("status.profile", scpi()->DisplayName()));
    }
    // The profile is fetched again because reprofile may have replaced it just above.
    refreshChannelStates(*scpi());
    emitInstrumentState();
  }
}

}  // namespace korvel
