/*
 * Switches outputs at the user's request and at the end of a run, and keeps the shared channel
 * states in step with what was sent. SetOutput and the two all-outputs operations check the link
 * and the profile's command, send, check the link again, record the assumed state and then let a
 * read-back correct it. SetOutput and AllOutputsOn wait for that read-back because it can change
 * their result, while AllOutputsOff leaves it to a background task. An active setup replaces the
 * plain batch over all channels with its own steps and pauses.
 */
#include "measure/outputs.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/bridge.hpp"
#include "i18n/printf_format.hpp"
#include "i18n/translator.hpp"
#include "profile/channel_tx.hpp"
#include "session/power_supply.hpp"

namespace korvel {

namespace {

// Every switch command of one batch goes out in a single Do sequence, so no
// measurement or console command comes between two channels.
void sendToChannels(session::PowerSupply& supply, const SCPIConfig& profile, int count,
                    const std::string& command) {
  // The bus is used directly here because onChannel would open a transaction for each channel and
  // let other traffic in between.
  supply.Do([&](session::Bus& b) {
    for (int ch = 1; ch <= count; ++ch) {
      chTx tx{b, profile, ch};
      tx.Command(command);
    }
  });
}

}  // namespace

void OutputsService::bind(Operations& ops) {
  using nlohmann::json;
  ops.bind("SetOutput", [this](const json& args) {
    return json(SetOutput(arg<int>(args, 0, "channel"), arg<bool>(args, 1, "on")));
  });
  ops.bind("AllOutputsOff", [this](const json&) { return json(AllOutputsOff()); });
  ops.bind("AllOutputsOn", [this](const json&) { return json(AllOutputsOn()); });
  ops.bind("GetChannelStates", [this](const json&) {
    json states = json::object();
    // JSON object keys are strings, so channel 1 being on becomes "1": true.
    for (const auto& [ch, on] : GetChannelStates()) states[std::to_string(ch)] = on;
    return states;
  });
  ops.bind("ToggleChannel",
           [this](const json& args) { return json(ToggleChannel(arg<int>(args, 0, "channel"))); });
}

void OutputsService::switchSequence(const std::vector<seqStep>& steps, bool on,
                                    const std::set<int>* allowed) {
  const auto profile = ctx_.instrument.profile();
  const std::string& command = on ? profile->OutputOn : profile->OutputOff;
  for (const seqStep& step : steps) {
    for (const int ch : step.Channels) {
      // A filtered channel is skipped but its step's pause is not: with channels 1 and 2, a 500 ms
      // wait and only 2 allowed, channel 2 is switched and the 500 ms still pass.
      if (allowed && !allowed->contains(ch)) continue;
      ctx_.instrument.onChannel(*profile, ch, [&](chTx& tx) { tx.Command(command); });
      // Recorded as soon as the command is sent, without asking the instrument. AllOutputsOff and
      // AllOutputsOn test the link afterwards and set the states again.
      states_.set(ch, {on, true});
    }
    if (step.WaitMs > 0) (void)ctx_.tasks.wait(std::chrono::milliseconds(step.WaitMs));
  }
}

// On a mismatch the command has been sent and the cached state holds what the instrument reported,
// not what was asked for.
ActionResult OutputsService::SetOutput(int ch, bool on) {
  ctx_.trail.action("SetOutput", formatPrintfOf("ch=%d on=%v", ch, on));
  Instrument& instrument = ctx_.instrument;
  const auto t = ctx_.texts.tr();
  if (!instrument.connected() || !instrument.identified())
    return refused(ctx_.notices, "no_device", t->Tr("error.nodevice"));
  const int n = instrument.channels();
  if (ch < 1 || ch > n)
    return refused(ctx_.notices, "invalid_channel", t->TrF("error.invalidchannel", ch, n));
  const auto profile = instrument.profile();
  const std::string& command = on ? profile->OutputOn : profile->OutputOff;
  if (!HasCommand(command))
    return refused(ctx_.notices, "unsupported", t->Tr("error.output.unsupported"));

  instrument.onChannel(*profile, ch, [&](chTx& tx) { tx.Command(command); });
  // A link lost while sending shows only here. Returning before the state is set keeps the cache
  // from claiming a switch that may not have happened.
  if (!instrument.connected()) return refused(ctx_.notices, "conn_lost", t->Tr("error.connlost"));
  states_.set(ch, {on, true});

  ActionResult result = succeeded();
  if (profile->CanReadOutputState()) {
    (void)ctx_.tasks.wait(profile->Settle());
    // Nothing read keeps the assumed state: a silent read-back is no error.
    if (const OutputState state = states_.read(*profile, ch); state.known) {
      states_.setOn(ch, state.on);
      if (state.on != on)
        result = refused(ctx_.notices, "output_mismatch", t->TrF("error.output.mismatch", ch));
    }
  }
  // Emitted after a mismatch as well, so the page drops the assumed state.
  measurement_.emitInstrumentState();
  return result;
}

ActionResult OutputsService::AllOutputsOff() {
  ctx_.trail.action("AllOutputsOff", "");
  Instrument& instrument = ctx_.instrument;
  const auto t = ctx_.texts.tr();
  // Switching off must work even before the instrument has identified itself.
  if (!instrument.connected()) return refused(ctx_.notices, "no_device", t->Tr("error.nodevice"));
  const auto profile = instrument.profile();
  if (!HasCommand(profile->OutputOff))
    return refused(ctx_.notices, "unsupported", t->Tr("error.output.unsupported"));

  const int n = instrument.channels();
  // Fetched once, so the sequence that runs and the name in the notice below belong to the same
  // setup.
  const auto setup = setups_.active();
  if (setup)
    switchSequence(setup->Off, false);
  else
    sendToChannels(instrument.supply(), *profile, n, profile->OutputOff);
  if (!instrument.connected()) return refused(ctx_.notices, "conn_lost", t->Tr("error.connlost"));
  // Also the channels the power-off sequence does not list.
  for (int ch = 1; ch <= n; ++ch) states_.set(ch, {false, true});
  ctx_.notices.notify(NoticeLevel::Info, "outputs_off",
                      setup ? t->TrF("setup.seq.off", setup->Name) : t->Tr("status.alloff"));

  // The read-back never changes the answer, so the caller does not wait for it.
  ctx_.tasks.background("outputs-readback", [this, profile] {
    (void)ctx_.tasks.wait(profile->Settle());
    states_.refresh(*profile);  // nothing when the profile cannot read states
    measurement_.emitInstrumentState();
  });
  // Shows the assumed off states at once; the background task emits again after its read-back.
  measurement_.emitInstrumentState();
  return succeeded();
}

// Unlike switching off, this requires an identified instrument. Only channels in targets are
// marked on and checked for a mismatch.
ActionResult OutputsService::AllOutputsOn() {
  ctx_.trail.action("AllOutputsOn", "");
  Instrument& instrument = ctx_.instrument;
  const auto t = ctx_.texts.tr();
  if (!instrument.connected() || !instrument.identified())
    return refused(ctx_.notices, "no_device", t->Tr("error.nodevice"));
  const auto profile = instrument.profile();
  if (!HasCommand(profile->OutputOn))
    return refused(ctx_.notices, "unsupported", t->Tr("error.output.unsupported"));

  const int n = instrument.channels();
  const auto setup = setups_.active();
  // A setup switches on only the channels its power-on steps name.
  std::set<int> targets;
  // The set drops duplicates, so a channel named in two power-on steps is marked and checked once.
  if (setup) {
    for (const seqStep& step : setup->On)
      targets.insert(step.Channels.begin(), step.Channels.end());
    switchSequence(setup->On, true);
  } else {
    for (int ch = 1; ch <= n; ++ch) targets.insert(ch);
    sendToChannels(instrument.supply(), *profile, n, profile->OutputOn);
  }
  if (!instrument.connected()) return refused(ctx_.notices, "conn_lost", t->Tr("error.connlost"));
  // When states cannot be read back, the sent command is all there is to go by, and the channels
  // are recorded as known to be on. Otherwise this also takes back the known flag that
  // switchSequence has set.
  const bool readBack = profile->CanReadOutputState();
  // Unknown until the read-back below confirms it.
  for (const int ch : targets) states_.set(ch, {true, !readBack});
  ctx_.notices.notify(NoticeLevel::Info, "outputs_on",
                      setup ? t->TrF("setup.seq.on", setup->Name) : t->Tr("status.allon"));

  ActionResult result = succeeded();
  if (readBack) {
    (void)ctx_.tasks.wait(profile->Settle());
    states_.refresh(*profile);
    int stillOff = 0;
    // stillOff is both result and stop flag, which works because 0 is no channel number. If
    // channels 2 and 3 stayed off, the loop ends at 2. A channel whose state is still unknown is
    // not taken for a mismatch.
    for (int ch = 1; ch <= n && !stillOff; ++ch)
      if (const OutputState state = states_.get(ch);
          targets.contains(ch) && state.known && !state.on)
        stillOff = ch;
    // One mismatch is reported, not all.
    if (stillOff)
      result = refused(ctx_.notices, "output_mismatch", t->TrF("error.output.mismatch", stillOff));
  }
  measurement_.emitInstrumentState();
  return result;
}

// Gives no result and raises no notice. Without an output-off command only the final wait remains.
void OutputsService::switchOffForRunEnd(const std::set<int>& channels) {
  const auto profile = ctx_.instrument.profile();
  if (HasCommand(profile->OutputOff)) {
    if (const auto setup = setups_.active())
      switchSequence(setup->Off, false, &channels);
    else
      for (const int ch : channels)
        ctx_.instrument.onChannel(*profile, ch, [&](chTx& tx) { tx.Command(profile->OutputOff); });
  }
  (void)ctx_.tasks.wait(std::chrono::milliseconds(200));
}

// Each call goes to the instrument when the profile can read output states, so it is not a cheap
// lookup.
std::map<int, bool> OutputsService::GetChannelStates() {
  states_.refresh(*ctx_.instrument.profile());
  return states_.onStates(ctx_.instrument.channels());
}

// False means either refused or now off, so a caller cannot tell the two apart from the result
// alone.
bool OutputsService::ToggleChannel(int ch) {
  ctx_.trail.action("ToggleChannel", formatPrintfOf("ch=%d", ch));
  Instrument& instrument = ctx_.instrument;
  if (!instrument.connected() || !instrument.identified() || ch < 1 || ch > instrument.channels())
    return false;
  // Taken once before sending, so the command, the recorded state and the result all derive from
  // the same value.
  const bool wasOn = states_.get(ch).on;
  const auto profile = instrument.profile();
  instrument.onChannel(
      *profile, ch, [&](chTx& tx) { tx.Command(wasOn ? profile->OutputOff : profile->OutputOn); });
  states_.set(ch, {!wasOn, true});
  return !wasOn;
}

}  // namespace korvel
