/*
 * Answers the page's requests for status registers and misc queries by asking the instrument anew
 * on each call; no reply is kept. Both methods first check that a device is connected and
 * identified, then walk the profile's definitions, query each on its channel and put a failure
 * into that record's error field instead of stopping.
 */
#include "warnings/status_service.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "profile/reply_decode.hpp"
#include "core/bridge.hpp"

namespace korvel {

void StatusService::bind(Operations& ops) {
  using nlohmann::json;
  ops.bind("GetSystemStatus", [this](const json&) { return json(GetSystemStatus()); });
  ops.bind("GetMiscQueries", [this](const json&) { return json(GetMiscQueries()); });
}

StatusResult StatusService::GetSystemStatus() {
  Instrument& instrument = ctx_.instrument;
  if (!instrument.connected() || !instrument.identified())
    return {{StatusRegisterResult{.error = "no_device"}}};
  // The pointer keeps this profile alive during the queries: def refers into it, and another
  // profile may be applied meanwhile.
  const auto profile = instrument.profile();
  if (profile->StatusCommands.empty()) return {{StatusRegisterResult{.error = "not_configured"}}};

  StatusResult result;
  for (const StatusCmdDef& def : profile->StatusCommands) {
    StatusRegisterResult entry{.label = def.Label};
    const std::string reply(text::trim(instrument.queryOn(*profile, def.Channel, def.Command)));
    if (!answered(reply)) {
      entry.error = "query_error";
    } else {
      // Set before parsing, so a reply that cannot be parsed still goes out beside its error.
      entry.rawHex = reply;
      if (auto value = parseRegister(reply, profile->StatusFormat(def.Format))) {
        entry.rawBin = registerBinary(*value);
        entry.bits = decodeBits(*value, def.Bits);
      } else {
        entry.error = "parse_error";
      }
    }
    result.registers.push_back(std::move(entry));
  }
  return result;
}

std::vector<MiscQueryResult> StatusService::GetMiscQueries() {
  Instrument& instrument = ctx_.instrument;
  if (!instrument.connected() || !instrument.identified()) return {};
  const auto profile = instrument.profile();
  std::vector<MiscQueryResult> out;
  for (const MiscQueryDef& def : profile->MiscQueries) {
    MiscQueryResult entry{.label = def.Label,
                          .command = profile->FormatChannelCmd(def.Command, def.Channel)};
    // queryOn takes the command as the profile has it, with the channel beside it; the filled-in
    // form above is for display.
    entry.value = text::trim(instrument.queryOn(*profile, def.Channel, def.Command));
    if (!answered(entry.value)) entry.error = "query_error";
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace korvel
