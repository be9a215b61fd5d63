// Switching the instrument's outputs: one channel, all off, all on, and the
// power-on/off sequences, each followed by a read-back where the profile can
// read output states.
#include <thread>

#include "core/app.hpp"

namespace korvel {

namespace {

ActionResult succeeded() {
  return {true, "ok", {}, {}};
}

// Every switch command of one batch goes out in a single Do sequence, so no
// measurement or console command comes between two channels.
void sendToChannels(session::PowerSupply& supply, const SCPIConfig& profile, int count,
                    const std::string& command) {
  supply.Do([&](session::Bus& b) {
    for (int ch = 1; ch <= count; ++ch) {
      chTx tx{b, profile, ch};
      tx.Command(command);
    }
  });
}

// A refusal or failure: returned, and raised as an error notice with the same code and text.
ActionResult failure(App& app, std::string_view code, std::string text) {
  app.notify("error", code, text);
  return {false, std::string(code), text, {text}};
}

bool lookup(const std::map<int, bool>& states, int ch) {
  const auto it = states.find(ch);
  return it != states.end() && it->second;
}

}  // namespace

void App::switchSequence(const std::vector<seqStep>& steps, bool on, const std::set<int>* allowed) {
  const auto profile = scpi();
  const std::string& command = on ? profile->OutputOn : profile->OutputOff;
  for (const seqStep& step : steps) {
    for (const int ch : step.Channels) {
      if (allowed && !allowed->contains(ch)) continue;
      onChannel(*profile, ch, [&](chTx& tx) { tx.Command(command); });
      std::unique_lock lock(stateMu);
      channelOn[ch] = on;
      channelKnown[ch] = true;
    }
    if (step.WaitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.WaitMs));
  }
}

ActionResult App::SetOutput(int ch, bool on) {
  const auto t = tr();
  if (!supply_.Connected() || !idnOk.load())
    return failure(*this, "no_device", t->Tr("error.nodevice"));
  const int n = numChannels();
  if (ch < 1 || ch > n)
    return failure(*this, "invalid_channel", t->TrF("error.invalidchannel", ch, n));
  const auto profile = scpi();
  const std::string& command = on ? profile->OutputOn : profile->OutputOff;
  if (!HasCommand(command)) return failure(*this, "unsupported", t->Tr("error.output.unsupported"));

  onChannel(*profile, ch, [&](chTx& tx) { tx.Command(command); });
  if (!supply_.Connected()) return failure(*this, "conn_lost", t->Tr("error.connlost"));
  {
    std::unique_lock lock(stateMu);
    channelOn[ch] = on;
    channelKnown[ch] = true;
  }

  ActionResult result = succeeded();
  if (profile->CanReadOutputState()) {
    std::this_thread::sleep_for(profile->Settle());
    // Nothing read keeps the assumed state: a silent read-back is no error.
    if (const OutputState state = readOutputState(*profile, ch); state.known) {
      {
        std::unique_lock lock(stateMu);
        channelOn[ch] = state.on;
      }
      if (state.on != on)
        result = failure(*this, "output_mismatch", t->TrF("error.output.mismatch", ch));
    }
  }
  emitInstrumentState();
  return result;
}

ActionResult App::AllOutputsOff() {
  const auto t = tr();
  // Switching off must work even before the instrument has identified itself.
  if (!supply_.Connected()) return failure(*this, "no_device", t->Tr("error.nodevice"));
  const auto profile = scpi();
  if (!HasCommand(profile->OutputOff))
    return failure(*this, "unsupported", t->Tr("error.output.unsupported"));

  const int n = numChannels();
  sendToChannels(supply_, *profile, n, profile->OutputOff);
  if (!supply_.Connected()) return failure(*this, "conn_lost", t->Tr("error.connlost"));
  {
    std::unique_lock lock(stateMu);
    for (int ch = 1; ch <= n; ++ch) {
      channelOn[ch] = false;
      channelKnown[ch] = true;
    }
  }
  notify("info", "outputs_off", t->Tr("status.alloff"));

  // The read-back never changes the answer, so the caller does not wait for it.
  background("outputs-readback", [this, profile] {
    std::this_thread::sleep_for(profile->Settle());
    refreshChannelStates(*profile);  // nothing when the profile cannot read states
    emitInstrumentState();
  });
  emitInstrumentState();
  return succeeded();
}

ActionResult App::AllOutputsOn() {
  const auto t = tr();
  if (!supply_.Connected() || !idnOk.load())
    return failure(*this, "no_device", t->Tr("error.nodevice"));
  const auto profile = scpi();
  if (!HasCommand(profile->OutputOn))
    return failure(*this, "unsupported", t->Tr("error.output.unsupported"));

  const int n = numChannels();
  sendToChannels(supply_, *profile, n, profile->OutputOn);
  if (!supply_.Connected()) return failure(*this, "conn_lost", t->Tr("error.connlost"));
  const bool readBack = profile->CanReadOutputState();
  {
    std::unique_lock lock(stateMu);
    for (int ch = 1; ch <= n; ++ch) {
      channelOn[ch] = true;
      // Unknown until the read-back below confirms it.
      channelKnown[ch] = !readBack;
    }
  }
  notify("info", "outputs_on", t->Tr("status.allon"));

  ActionResult result = succeeded();
  if (readBack) {
    std::this_thread::sleep_for(profile->Settle());
    refreshChannelStates(*profile);
    int stillOff = 0;
    {
      std::shared_lock lock(stateMu);
      for (int ch = 1; ch <= n && !stillOff; ++ch)
        if (lookup(channelKnown, ch) && !lookup(channelOn, ch)) stillOff = ch;
    }
    // One mismatch is reported, not all.
    if (stillOff)
      result = failure(*this, "output_mismatch", t->TrF("error.output.mismatch", stillOff));
  }
  emitInstrumentState();
  return result;
}

}  // namespace korvel
