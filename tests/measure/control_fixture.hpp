#pragma once
// An App started in a temporary program folder and connected over TCP on
// 127.0.0.1 to a peer that plays the simulated supply of the test's profile.
// A test can take over single lines (a wrong read-back, silence, hanging up)
// and looks at what the peer received.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "sim/sim_device.hpp"
#include "support/app_fixture.hpp"
#include "support/instrument_double.hpp"

namespace korvel::test {

// Three channels, channel selected first; 30 V / 5 A, channel 2 limited to
// 20 V and 2 A; short settle and select delays.
inline constexpr const char* kSelectProfile = R"(
device:
  name: "Bench Select"
  idn_match: "BENCH"
  channels: 3
  channel_mode: select
  select_delay_ms: 1
  max_voltage: 30
  max_current: 5
  channel_max_voltage: [0, 20, 0]
  channel_max_current: [0, 2, 0]
select_channel: "INST:NSEL {ch}"
read_voltage: "MEAS:VOLT?"
read_current: "MEAS:CURR?"
set_voltage: "VOLT {value}"
set_current: "CURR {value}"
query_voltage: "VOLT?"
query_current: "CURR?"
output_on: "OUTP ON"
output_off: "OUTP OFF"
query_output_state: "OUTP?"
set_ovp: "VOLT:PROT {value}"
read_ovp: "VOLT:PROT?"
set_ocp_level: "CURR:PROT {value}"
read_ocp_level: "CURR:PROT?"
set_ocp_enable: "CURR:PROT:STAT ON"
settle_ms: 1
)";

// Three channels named inside each command, so replies can differ per channel.
inline constexpr const char* kInlineProfile = R"(
device:
  name: "Bench Inline"
  idn_match: "BENCH"
  channels: 3
  channel_mode: inline
read_voltage: "MEAS:VOLT? CH{ch}"
read_current: "MEAS:CURR? CH{ch}"
set_voltage: "VOLT CH{ch},{value}"
set_current: "CURR CH{ch},{value}"
query_voltage: "VOLT? CH{ch}"
query_current: "CURR? CH{ch}"
output_on: "OUTP CH{ch},ON"
output_off: "OUTP CH{ch},OFF"
query_output_state: "OUTP? CH{ch}"
settle_ms: 1
)";

// Replaces one line of a profile text ("key: value" at the start of a line).
std::string withLine(std::string profile, const std::string& key, const std::string& line);

class ControlFixture : public ::testing::Test {
 protected:
  ~ControlFixture() override;

  // Starts the App on the profile, connects it to the peer and, when
  // identified, marks the instrument identified. Monitoring stays off, so
  // only the test's calls reach the peer.
  void start(const std::string& profileText, bool identified = true);
  // The peer answers line (exactly as received) with action from now on.
  void override(const std::string& line, Action action);
  // The peer hangs up in a way the program notices only at its next write.
  void hangUpUnnoticed();
  // Forgets what the peer received so far.
  void clearReceived();
  // The lines the peer received since the last call (or clearReceived), once
  // everything sent so far has arrived.
  std::vector<std::string> sent();

  bool on(int ch) const;
  bool known(int ch) const;
  void setState(int ch, bool on, bool known);
  std::vector<Notice> notices(std::string_view code) const { return noticesWithCode(*app, code); }

  ProgramFolder folder;
  TestShell shell;
  Bridge bridge;
  EventLog events{bridge.events};
  std::shared_ptr<const SCPIConfig> profile;
  std::mutex overridesMu;  // guards overrides and device
  std::map<std::string, Action> overrides;
  std::shared_ptr<sim::SimDevice> device;
  InstrumentDouble peer{[this](const std::string& line) { return answer(line); }};
  std::unique_ptr<App> app;

 private:
  Action answer(const std::string& line);
  std::size_t seen_ = 0;  // lines already handed out by sent()
  int fences_ = 0;
};

}  // namespace korvel::test
