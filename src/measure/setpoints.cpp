// Setting a channel's voltage, current and protection levels: limit checks
// before any I/O, then set, settle and read back each value in one
// uninterrupted transaction.
#include "measure/setpoints.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/bridge.hpp"
#include "i18n/printf_format.hpp"
#include "profile/reply_decode.hpp"
#include "setup/setup_setpoints.hpp"

namespace korvel {

namespace {

// A missing key and null both mean "not requested", whereas 0 is a real value. A number written as
// a string is refused, not converted.
std::optional<double> optionalNumber(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw BadArgument(fmt::format("{}: expected a number", key));
  return it->get<double>();
}

// One settable quantity of a channel, as the profile describes it.
struct Quantity {
  const char* name;  // in messages: "V", "A", "OVP", "OCP"
  // A reference into the request, as the commands are references into the profile; both must
  // outlive the table.
  const std::optional<double>& value;
  double deviceMax;  // 0 or below: no limit
  const std::string& setCmd;
  const std::string& readCmd;
  double tolerance;
  int decimals;
};

// Two messages "a" and "b" give "a; b"; an empty list gives an empty text.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += "; ";
    out += part;
  }
  return out;
}

// A leading '!' is an internal mark from applySettings telling SendChannelSettings to show the
// message without its error heading. It has to go before the text reaches the user. The list is
// taken by value, so the caller's copy keeps its marks.
std::vector<std::string> withoutMarks(std::vector<std::string> messages) {
  for (std::string& m : messages)
    if (m.starts_with('!')) m.erase(0, 1);
  return messages;
}

}  // namespace

void from_json(const nlohmann::json& j, ChannelSettings& settings) {
  if (!j.is_object()) throw BadArgument("channel settings: expected an object");
  const auto ch = j.find("channel");
  if (ch == j.end() || !ch->is_number_integer()) throw BadArgument("channel: expected an integer");
  constexpr auto lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  // Unsigned numbers are compared as unsigned: 18446744073709551615 read as a signed 64-bit value
  // would become -1 and pass the range check.
  const bool fits = ch->is_number_unsigned()
                        ? ch->get<std::uint64_t>() <= static_cast<std::uint64_t>(hi)
                        : ch->get<std::int64_t>() >= lo && ch->get<std::int64_t>() <= hi;
  if (!fits) throw BadArgument("channel: out of range");
  settings.channel = ch->get<int>();
  settings.voltage = optionalNumber(j, "voltage");
  settings.current = optionalNumber(j, "current");
  settings.ovp = optionalNumber(j, "ovp");
  settings.ocp = optionalNumber(j, "ocp");
}

// Values not requested are left out instead of written as null; from_json reads both the same way.
void to_json(nlohmann::json& j, const ChannelSettings& settings) {
  j = {{"channel", settings.channel}};
  if (settings.voltage) j["voltage"] = *settings.voltage;
  if (settings.current) j["current"] = *settings.current;
  if (settings.ovp) j["ovp"] = *settings.ovp;
  if (settings.ocp) j["ocp"] = *settings.ocp;
}

// Voltage and current are written even after a failed query, so the presence of "error" decides
// whether they mean anything.
void to_json(nlohmann::json& j, const ChannelSetValue& value) {
  j = {{"channel", value.channel}, {"voltage", value.voltage}, {"current", value.current}};
  if (!value.error.empty()) j["error"] = value.error;
}

// The line for the action trail: channel 1 with 5 V and 0.5 A gives "ch=1 U=5 I=0.5". Values not
// requested do not appear.
std::string fmtSetpoint(const ChannelSettings& settings) {
  std::string out = formatPrintfOf("ch=%d", settings.channel);
  const std::pair<const char*, const std::optional<double>&> values[] = {{"U", settings.voltage},
                                                                         {"I", settings.current},
                                                                         {"OVP", settings.ovp},
                                                                         {"OCP", settings.ocp}};
  for (const auto& [name, value] : values)
    if (value) out += formatPrintfOf(" %s=%g", name, *value);
  return out;
}

// An empty result means no problem was found, not that the value was confirmed: without a set
// command nothing is sent, and without a read command the value goes out unchecked. The caller
// supplies an open transaction, so the set and the read-back stay together.
std::string verifySetting(chTx& tx, Tasks& tasks, const Translator& tr, std::string_view name,
                          std::string_view setCmd, std::string_view readCmd, double value,
                          double tolerance, int decimals) {
  if (!HasCommand(setCmd)) return {};
  tx.CommandValue(setCmd, decimals, value);
  (void)tasks.wait(tx.sc.Settle());
  if (!HasCommand(readCmd)) return {};
  const auto read = parseReplyFloat(tx.Query(readCmd));
  if (!read) return tr.TrF("error.verifyfailed", name);
  const double diff = std::abs(*read - value);
  // A difference equal to the tolerance still passes. With 5 V set and a tolerance of 0.05, a
  // reading of 5.03 is accepted and 4.9 gives a message with the difference 0.1.
  if (diff > tolerance) return tr.TrF("error.verifydiff", name, value, *read, diff);
  return {};
}

// The settings are converted before the method is called, so malformed arguments throw without a
// trail entry or any I/O.
void SetpointsService::bind(Operations& ops) {
  using nlohmann::json;
  ops.bind("ApplySetpoint", [this](const json& args) {
    return json(ApplySetpoint(arg<ChannelSettings>(args, 0, "settings")));
  });
  ops.bind("SendChannelSettings", [this](const json& args) {
    return json(SendChannelSettings(arg<ChannelSettings>(args, 0, "settings")));
  });
  ops.bind("GetChannelSetValues", [this](const json&) { return json(GetChannelSetValues()); });
}

// Shared by both public ways of applying settings; an empty list means success. The checks run
// from the link through the channel number and the device limits to the setup's limits, and a
// failure in any of them returns before anything is sent. Problems found later, while sending, do
// not undo values already set.
std::vector<std::string> SetpointsService::applySettings(const ChannelSettings& request) {
  Instrument& instrument = ctx_.instrument;
  const auto t = ctx_.texts.tr();
  if (!instrument.connected() || !instrument.identified()) return {t->Tr("error.nodevice")};
  const int n = instrument.channels();
  const int ch = request.channel;
  if (ch < 1 || ch > n) return {"!" + t->TrF("error.invalidchannel", ch, n)};

  const auto profile = instrument.profile();
  const ChannelLimits limits = profile->Limits(ch);
  // The order of this table is also the order of sending: voltage, current, OVP, OCP. The two
  // protection levels have 0 as their maximum, so they are only checked for being finite and not
  // negative.
  const Quantity quantities[] = {
      {"V", request.voltage, limits.maxVoltage, profile->SetVoltage, profile->QueryVoltage,
       profile->ToleranceV(), 3},
      {"A", request.current, limits.maxCurrent, profile->SetCurrent, profile->QueryCurrent,
       profile->ToleranceA(), 3},
      {"OVP", request.ovp, 0, profile->SetOVP, profile->ReadOVP, profile->ToleranceOVP(), 1},
      {"OCP", request.ocp, 0, profile->SetOCPLevel, profile->ReadOCPLevel, profile->ToleranceOCP(),
       3},
  };

  // Every value is checked before anything reaches the instrument.
  std::vector<std::string> messages;
  for (const Quantity& q : quantities) {
    if (!q.value) continue;
    const double v = *q.value;
    // The test for finite numbers is needed because NaN compares false both with 0 and with the
    // maximum and would pass. With a maximum of 30, a value of 30 is accepted and 31 is refused.
    if (!std::isfinite(v) || v < 0)
      messages.push_back(t->TrF("error.limit.negative", q.name));
    else if (q.deviceMax > 0 && v > q.deviceMax)
      messages.push_back(t->TrF("error.limit.max", q.name, v, q.deviceMax));
  }
  // The setup protects the board on the bench; checked once the device's own
  // limits hold.
  if (const auto setup = setups_.active(); setup && messages.empty())
    messages = setupLimitMessages(*setup, ch, request.voltage, request.current, *t);
  if (!messages.empty()) return messages;

  // A request for protection levels alone leaves the output as it is, even when the profile wants
  // the output on before setting.
  const bool powerFirst = profile->TurnsOutputOnBeforeSet() && HasCommand(profile->OutputOn) &&
                          (request.voltage || request.current);
  instrument.onChannel(*profile, ch, [&](chTx& tx) {
    if (powerFirst) {
      tx.Command(profile->OutputOn);
      (void)ctx_.tasks.wait(profile->Settle());
    }
    // A failed verification does not end the loop; the remaining values are still sent and their
    // problems are collected as well.
    for (const Quantity& q : quantities) {
      if (!q.value) continue;
      std::string problem = verifySetting(tx, ctx_.tasks, *t, q.name, q.setCmd, q.readCmd, *q.value,
                                          q.tolerance, q.decimals);
      if (!problem.empty()) messages.push_back(std::move(problem));
    }
    // Protection is enabled whatever the level's verification gave.
    if (request.ocp) tx.Command(profile->SetOCPEnable);
  });
  // Applying settings has switched the output on as a side effect, and without this the cached
  // state would not show it.
  if (powerFirst) states_.set(ch, {true, true});
  if (!instrument.connected()) messages.push_back(t->Tr("error.connlost"));
  if (!messages.empty()) return messages;

  // Each part begins with a blank: 5 V and 0.5 A give " 5.00V 0.500A".
  std::string summary;
  if (request.voltage) summary += formatPrintfOf(" %.2fV", *request.voltage);
  if (request.current) summary += formatPrintfOf(" %.3fA", *request.current);
  if (request.ovp) summary += formatPrintfOf(" OVP=%.1fV", *request.ovp);
  if (request.ocp) summary += formatPrintfOf(" OCP=%.3fA", *request.ocp);
  ctx_.notices.status(t->TrF("set.applied", ch, summary));
  return {};
}

// A refusal carries the messages twice, joined into one text and as a separate list.
ActionResult SetpointsService::ApplySetpoint(const ChannelSettings& request) {
  ctx_.trail.action("ApplySetpoint", fmtSetpoint(request));
  std::vector<std::string> messages = withoutMarks(applySettings(request));
  if (messages.empty()) return succeeded();
  std::string text = joined(messages);
  return refused(ctx_.notices, "setpoint", std::move(text), std::move(messages));
}

// Does the same work as ApplySetpoint but answers with a text for display, and raises no refusal
// notice.
std::string SetpointsService::SendChannelSettings(const ChannelSettings& request) {
  ctx_.trail.action("SendChannelSettings", fmtSetpoint(request));
  const std::vector<std::string> messages = applySettings(request);
  const auto t = ctx_.texts.tr();
  if (messages.empty()) return t->Tr("set.ok");
  // The no-device message carries no mark, so it is recognised by its translated text. A single
  // message of these two kinds is returned bare; anything else is joined under the general error
  // text.
  if (messages.size() == 1 &&
      (messages[0] == t->Tr("error.nodevice") || messages[0].starts_with('!')))
    return withoutMarks(messages)[0];
  return t->TrF("error.errors", joined(messages));
}

// Returns one entry per channel in ascending order, including those whose query failed. Without an
// identified instrument the list is empty.
std::vector<ChannelSetValue> SetpointsService::GetChannelSetValues() {
  Instrument& instrument = ctx_.instrument;
  if (!instrument.connected() || !instrument.identified()) return {};
  const auto profile = instrument.profile();
  const std::string queryFailed = ctx_.texts.tr()->Tr("error.queryfailed");
  std::vector<ChannelSetValue> values;
  const int n = instrument.channels();
  for (int ch = 1; ch <= n; ++ch) {
    // "ERR" stays in place if the queries are not carried out, and then parses as no number.
    std::string voltage = "ERR";
    std::string current = "ERR";
    instrument.onChannel(*profile, ch, [&](chTx& tx) {
      voltage = tx.Query(profile->QueryVoltage);
      current = tx.Query(profile->QueryCurrent);
    });
    ChannelSetValue value{ch};
    const auto v = parseReplyFloat(voltage);
    const auto a = parseReplyFloat(current);
    // Both numbers are needed: if only the voltage was readable, the channel gets the error and
    // the voltage is dropped too.
    if (v && a) {
      value.voltage = *v;
      value.current = *a;
    } else {
      value.error = queryFailed;
    }
    values.push_back(std::move(value));
  }
  return values;
}

}  // namespace korvel
