/*
 * Decides whether a channel limits current or holds voltage by one of three routes the profile
 * selects: comparing measured values with set values queried from the instrument, a status query
 * per channel, or one status reply shared by all channels. The reader keeps that shared reply for
 * its whole life, so a reader used beyond one cycle would go on judging from old register
 * contents.
 */
#include "measure/mode_reader.hpp"

#include <algorithm>

#include "profile/channel_tx.hpp"
#include "profile/reply_decode.hpp"

namespace korvel {

std::string modeFromSetpoints(double voltage, double current, double setVoltage,
                              double setCurrent) {
  if (setVoltage <= 0) return "";
  // The margin is 1 % of the setting but at least 0.03: set to 12 V it is 0.12, so 11.9 V is still
  // "CV"; set to 1 V it is 0.03.
  const double margin = std::max(0.01 * setVoltage, 0.03);
  // With a 2 A limit the current counts as reached from 1.958 A.
  if (setCurrent > 0 && current >= 0.98 * setCurrent - 0.002 && voltage < setVoltage - margin)
    return "CC";
  return "CV";
}

modeReader::modeReader(Instrument& instrument, const ChannelStates& states,
                       const SCPIConfig& profile)
    : instrument_(instrument),
      states_(states),
      sc_(profile),
      reg_(profile.CanReadMode() ? &*profile.RegulationMode : nullptr) {}

std::string modeReader::read(int ch, double voltage, double current) {
  if (!reg_) return "";
  // An output in an unknown state is still queried.
  if (const OutputState output = states_.get(ch); output.known && !output.on) return "";
  if (reg_->FromSetpoints) return fromSetpoints(ch, voltage, current);

  const std::string format = sc_.StatusFormat(reg_->Format);
  if (reg_->ChannelCCBits.empty() || addressesChannel(reg_->Command))
    return reg_->Mode(instrument_.queryOn(sc_, ch, reg_->Command), ch, format);
  return reg_->Mode(sharedReply(), ch, format);
}

std::string modeReader::fromSetpoints(int ch, double voltage, double current) {
  std::string setV = "ERR";
  std::string setI = "ERR";
  instrument_.onChannel(sc_, ch, [&](chTx& tx) {
    setV = tx.Query(sc_.QueryVoltage);
    setI = tx.Query(sc_.QueryCurrent);
  });
  const auto vs = parseReplyFloat(setV);
  const auto is = parseReplyFloat(setI);
  if (!vs || !is) return "";
  return modeFromSetpoints(voltage, current, *vs, *is);
}

// One register for all channels: sent without channel selection, at the
// first channel that needs it.
std::string modeReader::sharedReply() {
  // A separate flag, so that an empty or "ERR" reply is also kept and not queried again for the
  // next channel.
  if (!sharedRead_) {
    shared_ = instrument_.queryOn(sc_, 0, reg_->Command);
    sharedRead_ = true;
  }
  return shared_;
}

}  // namespace korvel
