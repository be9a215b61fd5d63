#include "control_fixture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace korvel::test {

// The colon belongs to the match, so "channels" with "channels: 2" changes "  channels: 3" but not
// "channel_mode: select". A key that occurs several times is replaced at each place.
std::string withLine(std::string profile, const std::string& key, const std::string& line) {
  std::istringstream in(profile);
  std::string out, current;
  bool replaced = false;
  while (std::getline(in, current)) {
    const auto start = current.find_first_not_of(' ');
    if (start != std::string::npos && current.compare(start, key.size() + 1, key + ":") == 0) {
      // Keeping the indentation leaves a nested key, such as one under device, inside its block.
      current = current.substr(0, start) + line;
      replaced = true;
    }
    out += current + "\n";
  }
  // An absent key is added without indentation, so it becomes a top-level key.
  if (!replaced) out += line + "\n";
  return out;
}

namespace {

// True while a TCP socket of this machine has port as its remote port.
bool socketTo(int port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote;
      fields >> slot >> local >> remote;
      const auto colon = remote.rfind(':');
      // The port is the hexadecimal part after the last colon: "0100007F:1F90" gives 8080.
      if (colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == port)
        return true;
    }
  }
  return false;
}

}  // namespace

void ControlFixture::hangUpUnnoticed() {
  peer.disconnect();
  // One line to the closed peer makes it answer with a reset; once that has
  // arrived, the next line the program writes fails.
  app->instrument().supply().Command("*PROBE");
  ASSERT_TRUE(eventually([&] { return !socketTo(peer.port()); }));
  ASSERT_TRUE(app->instrument().supply().Connected());
}

ControlFixture::~ControlFixture() {
  app.reset();
}

void ControlFixture::start(const std::string& profileText, bool identified) {
  folder.writeConfig(fmt::format(
      "ethernet:\n  ip: 127.0.0.1\n  port: {}\ntimeout_ms: 300\nupdate_interval_sec: 3600\n",
      peer.port()));
  auto parsed = ParseSCPIConfig(profileText, "bench.yaml");
  ASSERT_TRUE(parsed) << parsed.error().text();
  profile = std::make_shared<const SCPIConfig>(std::move(*parsed));
  {
    std::lock_guard lock(overridesMu);
    overrides.clear();
    const auto current = profile;
    // The device captures its own pointer to the profile, so a later start() can replace the
    // member without changing this device.
    device = std::make_shared<sim::SimDevice>([current] { return current; }, [] { return 0; });
  }

  AppOptions options;
  options.superviseConnection = false;
  app = std::make_unique<App>(bridge, std::move(options));
  app->startup(shell);
  app->measurement().setMonitoringQuietly(false);
  app->instrument().applyProfile(*profile);
  // Counted before connecting, so connections of an earlier start() are not mistaken for the new
  // one.
  const int before = peer.connections();
  ASSERT_TRUE(app->instrument().supply().ConnectEthernet(InstrumentDouble::host(), peer.port()));
  // Accepted by the peer, so a hang-up of the test reaches this connection.
  ASSERT_TRUE(peer.waitForConnections(before + 1));
  app->instrument().setIdentified(identified);
}

void ControlFixture::override(const std::string& line, Action action) {
  std::lock_guard lock(overridesMu);
  overrides[line] = std::move(action);
}

Action ControlFixture::answer(const std::string& line) {
  std::shared_ptr<sim::SimDevice> sim;
  {
    std::lock_guard lock(overridesMu);
    if (auto it = overrides.find(line); it != overrides.end()) return it->second;
    sim = device;
  }
  // Handled outside the lock; the local pointer keeps the device alive even if start() replaces it
  // meanwhile.
  const std::string reply = sim->handle(line);
  return reply.empty() ? Action::silence() : Action::reply(reply);
}

void ControlFixture::clearReceived() {
  (void)sent();
}

std::vector<std::string> ControlFixture::sent() {
  // Lines are read by the peer's own thread: a fence line sent after the
  // call arrives after everything the call sent.
  const std::string fence = "*FENCE " + std::to_string(++fences_);
  auto all = peer.lines();
  std::size_t end = all.size();
  if (app->instrument().supply().Connected()) {
    app->instrument().supply().Command(fence);
    EXPECT_TRUE(eventually([&] {
      all = peer.lines();
      end = static_cast<std::size_t>(std::find(all.begin(), all.end(), fence) - all.begin());
      return end < all.size();
    }));
  }
  std::vector<std::string> out;
  for (std::size_t i = seen_; i < std::min(end, all.size()); ++i)
    if (!all[i].starts_with("*FENCE")) out.push_back(all[i]);
  // Continues behind the fence: for "VOLT 5", "OUTP ON", "*FENCE 1" end is 2, two lines are
  // returned and seen_ becomes 3. Without a connection there is no fence and the cursor stops at
  // the list's size.
  seen_ = std::min(end + 1, all.size());
  return out;
}

bool ControlFixture::on(int ch) const {
  return app->channelStates().get(ch).on;
}

bool ControlFixture::known(int ch) const {
  return app->channelStates().get(ch).known;
}

void ControlFixture::setState(int ch, bool isOn, bool isKnown) {
  app->channelStates().set(ch, {isOn, isKnown});
}

}  // namespace korvel::test
