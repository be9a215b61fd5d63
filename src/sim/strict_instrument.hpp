#pragma once
// A simulated supply that speaks SCPI as strictly as a real instrument: one
// family's dialect (strict_dialects.hpp) over the IEEE 488.2 message rules
// and status model of scpi/. Unknown headers are refused with -113 and no
// reply, values outside the profile's maximums with -222, and the error
// queue, *ESR?, *STB? and their masks behave as the standards say.
//
// One instrument serves any number of links (client connections); they share
// the supply and the status model, each has its own output queue. Links must
// not outlive their instrument.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "profile/scpi_config.hpp"
#include "scpi/command_set.hpp"
#include "scpi/session.hpp"
#include "scpi/status_model.hpp"
#include "sim/message_port.hpp"
#include "sim/sim_supply.hpp"
#include "sim/strict_dialects.hpp"

namespace korvel::scpi {
class Call;
}

namespace korvel::sim {

class StrictInstrument {
 public:
  using Profile = std::shared_ptr<const SCPIConfig>;
  using TimeSource = SimSupply::TimeSource;

  // The supply has the profile's channel count (as the program would use it
  // unconfigured) and its limits; a limit the profile does not state is
  // taken as kUnstatedMaxVoltage / kUnstatedMaxCurrent.
  StrictInstrument(
      Profile profile, const strict::Dialect& dialect, std::string identity, std::uint64_t seed,
      TimeSource now = [] { return std::chrono::steady_clock::now(); });
  StrictInstrument(const StrictInstrument&) = delete;
  StrictInstrument& operator=(const StrictInstrument&) = delete;

  static constexpr double kUnstatedMaxVoltage = 33;
  static constexpr double kUnstatedMaxCurrent = 10;

  class Link final : public MessagePort {
   public:
    explicit Link(StrictInstrument& owner)
        : owner_(owner), session_(owner.commands_, owner.status_) {}
    void message(std::string_view line) override;
    bool responseWaiting() override;
    std::optional<std::string> takeResponse() override;
    void overrun() override;

   private:
    StrictInstrument& owner_;
    scpi::Session session_;
  };
  std::unique_ptr<Link> connect() { return std::make_unique<Link>(*this); }

  const strict::Dialect& dialect() const { return dialect_; }
  const std::string& identity() const { return identity_; }
  int channels() const { return supply_.count(); }

 private:
  // What the strict front end keeps beyond the supply's channel state.
  struct Extra {
    bool ovpOn = true;
    bool ovpMeasured = true;  // OVP mode MEASured (else PROTected)
  };

  // The channels a command acts on and where its own parameters lie.
  struct Target {
    std::vector<int> channels;
    std::size_t first = 0;  // its first parameter
    std::size_t last = 0;   // one past its last
  };

  void install();
  void run(const strict::Entry& e, scpi::Call& call);
  std::optional<Target> address(const strict::Entry& e, scpi::Call& call);
  void apply(const strict::Entry& e, scpi::Call& call, const Target& target);
  std::optional<int> channelNamed(scpi::Call& call, std::size_t i);
  void reset();
  ChannelLimits limits(int n) const;
  std::string volts(double v) const;
  std::string amps(double a) const;
  std::string registerValue(strict::Reg reg, int n);

  std::mutex mu_;  // held for each message and each response taken
  const strict::Dialect& dialect_;
  std::string identity_;
  SimSupply supply_;
  std::vector<Extra> extra_;  // element 0 is channel 1
  int track_ = 0;
  scpi::StatusModel status_;
  scpi::CommandSet commands_;
};

}  // namespace korvel::sim
