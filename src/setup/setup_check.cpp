/*
 * Checks the text of a setup and compiles it into an activeSetup when it has no errors. Text that
 * is empty or cannot be decoded ends the check at once with a single Error. Otherwise each channel
 * entry is checked first, because the sequences need the labels and the set of used channels from
 * that pass. Mail addresses, logging hours and the device name follow. Findings gather in one
 * SetupCheck, whose summary is filled even when errors keep the setup from being built.
 */
#include "setup/setup_check.hpp"

#include <re2/re2.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "config/config_render.hpp"
#include "base/text.hpp"
#include "setup/labels.hpp"
#include "setup/sequence.hpp"
#include "setup/setup_header.hpp"

namespace korvel {

namespace {

constexpr double kMaxMargin = 100;
constexpr double kMaxHours = 100000;

// The decoder's message without a leading "yaml: ", and the number after
// its first "line ".
void setFileError(SetupCheck& check, std::string_view message) {
  if (message.starts_with("yaml: ")) message.remove_prefix(6);
  check.Error = std::string(message);
  const std::size_t at = message.find("line ");
  if (at != std::string_view::npos) check.Line = std::atoi(check.Error.c_str() + at + 5);
}

bool validAddress(std::string_view address) {
  static const RE2 re(R"(^[^@\s,;\[\]]+@[^@\s,;\[\]]+\.[^@\s,;\[\]]+$)");
  return RE2::FullMatch(address, re);
}

// An empty needle would match everything, so the caller tests for that first.
bool containsFold(std::string_view haystack, std::string_view needle) {
  return text::toLower(haystack).find(text::toLower(needle)) != std::string::npos;
}

// One channel's entry: its checks, label, bound, automatic OVP and summary row.
class ChannelCheck {
 public:
  // The constructor runs every check and appends the findings to check; the accessors then only
  // read the results. It keeps references to entry, env and check, which must outlive the object.
  ChannelCheck(int ch, const SetupChannel& entry, double margin, const SetupEnv& env,
               SetupCheck& check)
      : ch_(ch), entry_(entry), env_(env), check_(check), name_("CH" + std::to_string(ch)) {
    // The device's bounds have to be read before the checks, which compare against them.
    const ChannelLimits device = env.profile.Limits(ch);
    maxV_ = device.maxVoltage;
    maxI_ = device.maxCurrent;
    checkValues();
    voltageBound(margin);
  }

  const std::string& label() const { return label_; }
  const std::optional<double>& autoOVP() const { return autoOVP_; }
  // Nothing when neither bound is above 0. With only a maximum current of 2 A the result is 0 V, 2
  // A and an empty source, where 0 means no bound.
  std::optional<chLimit> limit() const {
    const double v = bound_ > 0 ? bound_ : 0;
    const double a = entry_.MaxCurrent.value_or(0) > 0 ? *entry_.MaxCurrent : 0;
    if (v == 0 && a == 0) return std::nullopt;
    return chLimit{v, a, v > 0 ? source_ : ""};
  }

  SetupSummaryChannel summary() const {
    SetupSummaryChannel row;
    row.Channel = ch_;
    row.Label = label_;
    row.Voltage = fmtOpt(entry_.Voltage, "V");
    row.Current = fmtOpt(entry_.Current, "A");
    row.OVP = autoOVP_ ? shortestDecimal(*autoOVP_) + " V (auto)" : fmtOpt(entry_.OVP, "V");
    row.OCP = fmtOpt(entry_.OCP, "A");
    if (bound_ > 0) row.MaxV = shortestDecimal(bound_) + " V";
    // 0 is a valid setpoint, so -1 marks a value the entry does not give.
    row.VoltageNum = entry_.Voltage.value_or(-1);
    row.CurrentNum = entry_.Current.value_or(-1);
    return row;
  }

 private:
  void error(std::string text) { check_.Errors.push_back(std::move(text)); }

  void checkValues() {
    const Translator& tr = env_.tr;
    const std::string label(text::trim(entry_.Label));
    // A missing label is fine; an invalid one is an error and leaves label_ empty, so no sequence
    // entry can refer to it.
    if (!label.empty()) {
      if (validLabel(label))
        label_ = label;
      else
        error(tr.TrF("setup.err.label", name_, kMaxLabelLength));
    }
    checkValue("voltage", entry_.Voltage, maxV_, "V");
    checkValue("current", entry_.Current, maxI_, "A");
    // The bound 0 switches off the upper check: OVP and OCP are tested only for being finite and
    // not negative.
    checkValue("ovp", entry_.OVP, 0, "V");
    checkValue("ocp", entry_.OCP, 0, "A");
    checkValue("max_voltage", entry_.MaxVoltage, maxV_, "V");
    checkValue("max_current", entry_.MaxCurrent, maxI_, "A");
    // An OVP equal to the voltage warns as well, but does not make the setup invalid.
    if (entry_.OVP && entry_.Voltage && *entry_.OVP <= *entry_.Voltage)
      check_.Warnings.push_back(tr.TrF("setup.warn.ovp", name_));
  }

  void checkValue(std::string_view key, const std::optional<double>& value, double bound,
                  std::string_view unit) {
    if (!value) return;
    if (!std::isfinite(*value) || *value < 0)
      error(env_.tr.TrF("setup.err.negative", name_, key));
    else if (bound > 0 && *value > bound)
      error(env_.tr.TrF("setup.err.max", name_, key, *value, unit, bound, unit));
  }

  // The bound of every voltage setpoint: max_voltage, else the OVP to be
  // programmed, else the automatic OVP the margin implies.
  void voltageBound(double margin) {
    const Translator& tr = env_.tr;
    const auto& voltage = entry_.Voltage;
    // The first value present decides, even if it is 0: a max_voltage of 0 leaves the channel
    // without a voltage bound, and neither the OVP nor the margin is tried.
    if (entry_.MaxVoltage) {
      bound_ = *entry_.MaxVoltage;
      source_ = "max_voltage";
    } else if (entry_.OVP) {
      bound_ = *entry_.OVP;
      source_ = "ovp";
    } else if (voltage && std::isfinite(*voltage) && *voltage >= 0 && margin > 0) {
      bound_ = korvel::autoOVP(*voltage, margin);
      // A margin may not lift the bound above the device: 30 V with 10 % gives 33 V, which becomes
      // 32 V on a 32 V device.
      if (maxV_ > 0 && maxV_ < bound_) bound_ = maxV_;
      source_ = "ovp_margin";
      // Without a command to set OVP the bound still limits the setpoints, but no level is
      // recorded for programming.
      if (HasCommand(env_.profile.SetOVP)) autoOVP_ = bound_;
    }
    if (bound_ > 0 && voltage && *voltage > bound_)
      error(tr.TrF("setup.err.overmax", name_, *voltage, bound_));
    const auto& current = entry_.Current;
    const double currentBound = entry_.MaxCurrent.value_or(0);
    if (currentBound > 0 && current && *current > currentBound)
      error(tr.TrF("setup.err.overmaxa", name_, *current, currentBound));
  }

  int ch_;
  const SetupChannel& entry_;
  const SetupEnv& env_;
  SetupCheck& check_;
  std::string name_;  // "CH2"
  double maxV_ = 0;   // the device's bounds; 0 = none
  double maxI_ = 0;
  std::string label_;
  double bound_ = 0;
  std::string source_;
  std::optional<double> autoOVP_;
};

// Blank entries do not count, matching how compileSequence skips them.
bool hasEntries(const std::vector<std::string>& entries) {
  for (const auto& entry : entries)
    if (!text::trim(entry).empty()) return true;
  return false;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

std::string SetupCheck::firstError() const {
  // An Error concerns the file as a whole, so it goes before the individual findings.
  if (!Error.empty()) return Error;
  return Errors.empty() ? std::string() : Errors.front();
}

void to_json(nlohmann::json& j, const SetupSummaryChannel& c) {
  j = {{"channel", c.Channel},
       {"label", c.Label},
       {"voltage", c.Voltage},
       {"current", c.Current},
       {"ovp", c.OVP},
       {"ocp", c.OCP},
       {"maxV", c.MaxV},
       {"voltageNum", c.VoltageNum},
       {"currentNum", c.CurrentNum}};
}

void to_json(nlohmann::json& j, const SetupSummary& s) {
  j = {{"channels", s.Channels},     {"powerOn", s.PowerOn}, {"powerOff", s.PowerOff},
       {"recipients", s.Recipients}, {"hours", s.Hours},     {"device", s.Device}};
}

void to_json(nlohmann::json& j, const SetupCheck& c) {
  j = {{"ok", c.OK},
       {"error", c.Error},
       {"line", c.Line},
       {"errors", c.Errors},
       {"warnings", c.Warnings},
       {"unknown", c.Unknown},
       {"name", c.Name},
       {"description", c.Description},
       {"summary", c.Summary}};
}

std::string setupBaseName(std::string_view fileName) {
  const std::size_t slash = fileName.find_last_of("/\\");
  const std::string_view base =
      slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  // Only the last extension is cut: "setups/board.v2.yaml" gives "board.v2". A name without a dot
  // is kept whole.
  return std::string(base.substr(0, base.rfind('.')));
}

double autoOVP(double volts, double marginPercent) {
  // The result lies at least 0.1 V above the voltage and is rounded up to a tenth. With 10 %, 3.3
  // V gives 3.63 and so 3.7 V; 0.5 V would give only 0.55, so 0.6 V is used.
  const double value = std::max(volts * (1 + marginPercent / 100), volts + 0.1);
  // The small allowance keeps a value already on a multiple of 0.1 V there.
  return std::ceil(10 * value - 1e-9) / 10;
}

std::string fmtOpt(const std::optional<double>& value, std::string_view unit) {
  if (!value) return {};
  return shortestDecimal(*value) + " " + std::string(unit);
}

SetupCompilation parseSetup(std::string_view text, std::string_view fileName, const SetupEnv& env) {
  SetupCompilation out;
  SetupCheck& check = out.Check;
  const Translator& tr = env.tr;
  // Taken from the raw text before decoding, so the description is there even when decoding fails.
  check.Description = setupHeader(text);
  if (text::trim(text).empty()) {
    check.Error = tr.Tr("dev.check.empty");
    return out;
  }
  auto decoded = decodeSetupFile(text);
  if (!decoded) {
    setFileError(check, decoded.error().text());
    return out;
  }
  const SetupFile& def = decoded->File;
  check.Unknown = std::move(decoded->Unknown);
  check.Name = std::string(text::trim(def.Name));
  if (check.Name.empty() && !fileName.empty()) check.Name = setupBaseName(fileName);

  double margin = kDefaultOVPMargin;
  if (def.OVPMargin) {
    margin = *def.OVPMargin;
    // The negated test also catches NaN. The margin then becomes 0, so no automatic OVP is derived
    // from a bad value, while the recorded error already rules the setup out.
    if (!(margin >= 0 && margin <= kMaxMargin)) {
      check.Errors.push_back(tr.Tr("setup.err.margin"));
      margin = 0;
    }
  }

  activeSetup compiled;
  std::set<int> withEntry;
  for (const auto& [ch, entry] : def.Channels) {
    if (ch < 1 || ch > env.channels) {
      check.Errors.push_back(tr.TrF("setup.err.channel", "CH" + std::to_string(ch), env.channels));
      continue;
    }
    // Noted before the entry's own checks, so a channel with a faulty value still counts as used
    // when the sequences are compiled.
    withEntry.insert(ch);
    const ChannelCheck channel(ch, entry, margin, env, check);
    if (!channel.label().empty()) compiled.Labels[ch] = channel.label();
    if (channel.autoOVP()) compiled.AutoOVP[ch] = *channel.autoOVP();
    if (auto limit = channel.limit()) compiled.Limits[ch] = *limit;
    check.Summary.Channels.push_back(channel.summary());
  }

  // Call only after the channel loop: it reads the labels and used channels collected there. Both
  // lists are always compiled, so errors in either are reported together.
  const auto sequence = [&](const std::vector<std::string>& entries, bool powerOn,
                            std::string_view key) {
    return compileSequence({entries, compiled.Labels, env.channels, withEntry, powerOn, key}, tr);
  };
  SequenceCompilation on = sequence(def.PowerOn, true, "power_on");
  SequenceCompilation off = sequence(def.PowerOff, false, "power_off");
  append(check.Errors, on.Errors);
  append(check.Errors, off.Errors);
  append(check.Warnings, on.Warnings);
  append(check.Warnings, off.Warnings);
  // A list without entries gets no preview, although its compiled steps still switch every
  // channel.
  if (hasEntries(def.PowerOn)) check.Summary.PowerOn = seqText(on.Steps);
  if (hasEntries(def.PowerOff)) check.Summary.PowerOff = seqText(off.Steps);

  for (const std::string& recipient : def.Mail.Recipients)
    if (!validAddress(text::trim(recipient)))
      check.Errors.push_back(tr.TrF("setup.err.mail", recipient));
  // Both ends are allowed, and NaN is refused by the negation.
  if (!(def.Logging.Hours >= 0 && def.Logging.Hours <= kMaxHours))
    check.Errors.push_back(tr.Tr("setup.err.hours"));

  const std::string device(text::trim(def.Device));
  const std::string shown = env.profile.DisplayName();
  // A mismatch only warns. The name may occur anywhere in the identification or the profile's
  // display name, in any case; a setup that names no device is not compared.
  if (!device.empty() && !containsFold(env.idn + " " + shown, device))
    check.Warnings.push_back(tr.TrF("setup.warn.device", device, shown));

  check.Summary.Recipients = def.Mail.Recipients;
  check.Summary.Hours = def.Logging.Hours;
  check.Summary.Device = device;
  check.OK = check.Errors.empty();
  // Warnings do not stop the setup. With errors the result carries the check and summary, but no
  // Setup.
  if (!check.OK) return out;

  // Path stays empty here, as only the file name is known.
  compiled.File = std::string(fileName);
  compiled.Name = check.Name;
  compiled.Description = check.Description;
  compiled.Def = def;
  compiled.On = std::move(on.Steps);
  compiled.Off = std::move(off.Steps);
  out.Setup = std::move(compiled);
  return out;
}

}  // namespace korvel
