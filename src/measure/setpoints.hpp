#pragma once
// Set values of one channel: the request the page sends, the values read for
// its edit fields, and the verification of one quantity.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/action_result.hpp"
#include "core/context.hpp"
#include "i18n/translator.hpp"
#include "measure/channel_states.hpp"
#include "profile/channel_tx.hpp"
#include "setup/active_setup.hpp"

namespace korvel {

// An absent value is left as it is on the instrument.
struct ChannelSettings {
  int channel = 0;  // 1-based
  std::optional<double> voltage;
  std::optional<double> current;
  std::optional<double> ovp;
  std::optional<double> ocp;
};
// Keys channel, voltage, current, ovp, ocp; null counts as absent. Wrong
// types throw BadArgument.
void from_json(const nlohmann::json& j, ChannelSettings& settings);
void to_json(nlohmann::json& j, const ChannelSettings& settings);

struct ChannelSetValue {
  int channel = 0;
  double voltage = 0;
  double current = 0;
  std::string error;  // left out of the JSON when empty
};
void to_json(nlohmann::json& j, const ChannelSetValue& value);

// "ch=2 U=3.3 I=0.5": the channel and each given value, for the debug log.
std::string fmtSetpoint(const ChannelSettings& settings);

// Sends setCmd with {value} printed with the given decimals, waits the
// profile's settle time (cut short by quit) and reads the value back with
// readCmd. Empty when verified, when setCmd is blank (not supported) or
// readCmd is blank (no verification); otherwise the translated reason.
std::string verifySetting(chTx& tx, Tasks& tasks, const Translator& tr, std::string_view name,
                          std::string_view setCmd, std::string_view readCmd, double value,
                          double tolerance, int decimals);

class Operations;

// Setting a channel's voltage, current and protection levels: limit checks
// before any I/O, then set, settle and read back each value in one
// uninterrupted transaction.
class SetpointsService {
 public:
  SetpointsService(const ServiceContext& ctx, ChannelStates& states, const SetupSource& setups)
      : ctx_(ctx), states_(states), setups_(setups) {}

  void bind(Operations& ops);

  ActionResult ApplySetpoint(const ChannelSettings& request);
  // The older form of ApplySetpoint: one translated text.
  std::string SendChannelSettings(const ChannelSettings& request);
  std::vector<ChannelSetValue> GetChannelSetValues();
  // Checks every value against the device's limits and those of the active
  // setup before anything is sent, then sets and verifies them in one
  // transaction. The problems found; empty means
  // success. A message meant to stand alone starts with "!".
  std::vector<std::string> applySettings(const ChannelSettings& request);

 private:
  ServiceContext ctx_;
  ChannelStates& states_;
  const SetupSource& setups_;
};

}  // namespace korvel
