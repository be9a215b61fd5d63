/*
 * Answers instrument command lines from a simulated supply. handle() takes the lock, brings the
 * supply and the rules in line with the current profile, then tries the fixed commands, the
 * profile's rules and a general grammar in that order. An empty string means no reply. Settings
 * and measurements work on the same channels of supply_, so a changed setpoint shows in the next
 * reading.
 */
#include "sim/sim_device.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/text.hpp"
#include "sim/sim_numbers.hpp"

namespace korvel::sim {
namespace {

constexpr std::string_view kDemoError = "-200,\"Execution error (demo)\"";

std::uint64_t wallClockSeed() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<std::uint64_t>(ns.count());
}

std::string fixed(double v, int decimals) {
  return fmt::format("{:.{}f}", v, decimals);
}

// The patterns ignore case and take short and long keywords, such as SYST:ERR? and
// SYSTem:ERRor:NEXT?. They are anchored at both ends, so extra text makes a line fall through to
// the later steps.
struct Grammar {
  RE2 systErr{R"((?i)^SYST(?:em)?:ERR(?:or)?(?::NEXT)?\?$)"};
  RE2 systVers{R"((?i)^SYST(?:em)?:VERS(?:ion)?\?$)"};
  RE2 demoErr{R"((?i)^DEMO:ERR(?:or)?$)"};
  RE2 demoLoad{R"((?i)^DEMO:LOAD\s+(\d+)\s*,\s*([0-9.eE+\-]+)$)"};
  RE2 demoLoadQuery{R"((?i)^DEMO:LOAD\?\s*(\d+)$)"};
  RE2 outGeneral{R"((?i)^OUTP(?:ut)?:GEN(?:eral)?\s+(\S+)$)"};
  RE2 outGeneralQuery{R"((?i)^OUTP(?:ut)?:GEN(?:eral)?\?$)"};
  // The groups are measure prefix, quantity, question mark and argument: "MEAS:VOLT:DC?" gives
  // "MEAS:", "VOLT", "?" and nothing, while "SOUR:CURR:LEV 1.5" gives only "CURR" and "1.5".
  RE2 generic{
      R"((?i)^(MEAS(?:ure)?(?::SCAL(?:ar)?)?:)?(?:SOUR(?:ce)?:)?(VOLT(?:age)?|CURR(?:ent)?|POW(?:er)?|OUTP(?:ut)?)(?::DC|:STAT(?:e)?|:LEV(?:el)?|:IMM(?:ediate)?|:AMPL(?:itude)?)*(\?)?(?:\s+(\S+))?$)"};
};

const Grammar& grammar() {
  static const Grammar g;
  return g;
}

// The text of a named group of a match, empty when the pattern has no such group.
std::string_view group(const RE2& re, const std::vector<re2::StringPiece>& m,
                       const std::string& name) {
  // Group numbers start at 1 and m[0] is the whole match, so a number indexes m directly; m must
  // hold all groups of re.
  const auto& names = re.NamedCapturingGroups();
  auto it = names.find(name);
  if (it == names.end()) return {};
  return m[static_cast<std::size_t>(it->second)];
}

bool hasGroup(const RE2& re, const std::string& name) {
  return re.NamedCapturingGroups().contains(name);
}

}  // namespace

// The channel and value a rule's match names.
struct SimDevice::Addressed {
  std::string value;
  int ch = 0;
  bool fromLine = false;  // the line named the channel (else it is the selected one)
};

std::optional<bool> simOnOff(std::string_view word) {
  const std::string w = text::toUpper(text::trim(word));
  if (w == "1" || w == "ON" || w == "TRUE") return true;
  if (w == "0" || w == "OFF" || w == "FALSE") return false;
  return std::nullopt;
}

SimDevice::SimDevice(ProfileSource profile, CountSource want, TimeSource now)
    : profile_(std::move(profile)),
      want_(std::move(want)),
      supply_(std::move(now), wallClockSeed()) {}

SimDevice::~SimDevice() = default;

SimDevice::Profile SimDevice::sync() {
  std::lock_guard lock(mu_);
  return syncLocked();
}

// Expects mu_ to be held. The rules are built from the profile, so they are renewed only when
// follow() reports a change, not for every line.
SimDevice::Profile SimDevice::syncLocked() {
  Profile p = profile_();
  if (!p) throw std::logic_error("simulated device: no active profile");
  if (supply_.follow(std::move(p), want_())) {
    rules_ = buildSimRules(cur());
    patterns_.clear();
  }
  return supply_.profile();
}

std::string SimDevice::handle(std::string_view line) {
  line = text::trim(line);
  if (line.empty()) return {};
  std::lock_guard lock(mu_);
  syncLocked();
  return handleLocked(line);
}

std::string SimDevice::handleLocked(std::string_view line) {
  const Grammar& g = grammar();
  if (text::equalFold(line, "*IDN?")) return idn();
  if (text::equalFold(line, "*RST")) {
    supply_.reset();
    return {};
  }
  if (text::equalFold(line, "*CLS")) {
    errs_.clear();
    return {};
  }
  if (text::equalFold(line, "*OPC?")) return "1";
  // Each of these patterns starts with one fixed word: most lines need none of them tried.
  const auto headIs = [&](std::string_view word) {
    return line.size() >= word.size() && text::equalFold(line.substr(0, word.size()), word);
  };
  if (headIs("SYST")) {
    if (RE2::FullMatch(line, g.systErr)) {
      if (errs_.empty()) return "0,\"No error\"";
      std::string oldest = std::move(errs_.front());
      errs_.pop_front();
      return oldest;
    }
    if (RE2::FullMatch(line, g.systVers)) return "1999.0";
  }
  re2::StringPiece a, b;
  if (headIs("DEMO")) {
    if (RE2::FullMatch(line, g.demoErr)) {
      errs_.emplace_back(kDemoError);
      return {};
    }
    if (RE2::FullMatch(line, g.demoLoad, &a, &b)) {
      const int n = parseChannel(a);
      auto r = parseSetting(b);
      // A load that is not above zero, or an unknown channel, is ignored without a reply;
      // "DEMO:LOAD 2,15" puts 15 ohm on channel 2.
      if (r && *r > 0 && exists(n)) channel(n).baseR = *r;
      return {};
    }
    if (RE2::FullMatch(line, g.demoLoadQuery, &a)) {
      const int n = parseChannel(a);
      return exists(n) ? fixed(channel(n).baseR, 3) : std::string();
    }
  }
  if (headIs("OUTP")) {
    if (RE2::FullMatch(line, g.outGeneral, &a)) {
      // Only "off" acts: the master switch never turns outputs on.
      if (simOnOff(a) == false) supply_.allOff();
      return {};
    }
    if (RE2::FullMatch(line, g.outGeneralQuery)) return supply_.anyOn() ? "1" : "0";
  }

  for (const auto& rule : rules_) {
    // Without submatches the test runs on the fast matcher; groups only for the rule that fits.
    if (!rule.re->Match(line, 0, line.size(), RE2::UNANCHORED, nullptr, 0)) continue;
    const int groups = rule.re->NumberOfCapturingGroups();
    std::vector<re2::StringPiece> m(static_cast<std::size_t>(groups + 1));
    if (!rule.re->Match(line, 0, line.size(), RE2::UNANCHORED, m.data(), groups + 1)) continue;
    // The groups point into line, so the value is copied. A rule without a channel group means the
    // selected channel.
    Addressed target{std::string(group(*rule.re, m, "value")), supply_.selected(), false};
    if (hasGroup(*rule.re, "ch")) {
      target.ch = parseChannel(group(*rule.re, m, "ch"));
      target.fromLine = true;
    } else if (hasGroup(*rule.re, "chname")) {
      target.ch = channelByName(group(*rule.re, m, "chname"));
      target.fromLine = true;
    }
    // The first fitting rule ends the search, so the order of rules_ decides when several fit.
    return runRule(rule, target, line);
  }

  std::string reply;
  if (genericGrammar(line, reply)) return reply;
  // An unknown query still gets an answer, so the client need not wait for its read to time out.
  return line.find('?') != std::string_view::npos ? "0" : "";
}

std::string SimDevice::runRule(const SimRule& rule, const Addressed& target,
                               std::string_view line) {
  // These kinds come before the channel check because they can be answered without an existing
  // channel.
  switch (rule.kind) {
    case RuleKind::Identity: return idn();
    case RuleKind::Status: {
      int a = target.fromLine ? target.ch : 0;
      if (a == 0 && cur().NeedsSelect({rule.tmpl})) a = supply_.selected();
      return statusValue(line, a);
    }
    case RuleKind::SelectQuery: {
      const int sel = supply_.selected();
      return rule.byName ? cur().ChannelName(sel) : std::to_string(sel);
    }
    default: break;
  }
  if (!exists(target.ch)) return {};
  SimChannel& c = channel(target.ch);
  auto setNumber = [&](double& field) {
    // A value that cannot be parsed leaves the old setting in place.
    if (auto v = parseSetting(target.value)) field = *v;
  };
  switch (rule.kind) {
    case RuleKind::Select: supply_.select(target.ch); return {};
    case RuleKind::SetVoltage: setNumber(c.setV); return {};
    case RuleKind::SetCurrent: setNumber(c.setI); return {};
    case RuleKind::SetOVP: setNumber(c.ovp); return {};
    case RuleKind::SetOCPLevel: setNumber(c.ocp); return {};
    case RuleKind::SetOCPEnable:
      if (auto on = simOnOff(target.value)) c.ocpOn = *on;
      return {};
    case RuleKind::OutputOn: c.on = true; return {};
    case RuleKind::OutputOff: c.on = false; return {};
    case RuleKind::QueryOutput: return c.on ? "1" : "0";
    // Voltage and current queries each measure anew, so the two replies carry different noise and
    // may fall on different load drift.
    case RuleKind::ReadVoltage: return fixed(supply_.measure(target.ch).voltage, 3);
    case RuleKind::ReadCurrent: return fixed(supply_.measure(target.ch).current, 4);
    case RuleKind::QueryVoltage: return fixed(c.setV, 3);
    case RuleKind::QueryCurrent: return fixed(c.setI, 4);
    case RuleKind::ReadOVP: return fixed(c.ovp, 3);
    case RuleKind::ReadOCPLevel: return fixed(c.ocp, 4);
    default: return {};
  }
}

// Returns true when the line was recognised, even if reply stays empty, and false to leave it to
// the fallback in handleLocked. It acts on the selected channel because this grammar has no place
// for a channel number.
bool SimDevice::genericGrammar(std::string_view line, std::string& reply) {
  re2::StringPiece measurePrefix, word, question, arg;
  if (!RE2::FullMatch(line, grammar().generic, &measurePrefix, &word, &question, &arg))
    return false;
  const int sel = supply_.selected();
  if (!exists(sel)) return false;
  const Reading r = supply_.measure(sel);
  SimChannel& c = channel(sel);
  const char kind = text::asciiUpper(word.empty() ? ' ' : word[0]);  // V, C, P or O
  const bool query = !question.empty();
  if (!measurePrefix.empty()) {
    if (!query) return true;
    if (kind == 'V') reply = fixed(r.voltage, 3);
    if (kind == 'C') reply = fixed(r.current, 4);
    // Both factors come from one measurement, so the power belongs to a single state of the load.
    if (kind == 'P') reply = fixed(r.voltage * r.current, 3);
    return true;
  }
  if (kind == 'O') {
    if (query) {
      reply = c.on ? "1" : "0";
    } else if (!arg.empty()) {
      if (auto on = simOnOff(arg)) c.on = *on;
    }
    return true;
  }
  if (query) {
    if (kind == 'V') reply = fixed(c.setV, 3);
    if (kind == 'C') reply = fixed(c.setI, 4);
    return true;
  }
  if (auto v = parseSetting(arg)) {
    if (kind == 'V') c.setV = *v;
    if (kind == 'C') c.setI = *v;
  }
  return true;
}

int SimDevice::channelByName(std::string_view name) const {
  for (int n = 1; n <= supply_.made(); ++n)
    if (text::equalFold(cur().ChannelName(n), name)) return n;
  // No channel name fits, so leading C, H, P and N letters are skipped: "CH2" gives 2, and "CH"
  // alone gives 0.
  const std::size_t digits = name.find_first_not_of("CHPNchpn");
  return digits == std::string_view::npos ? 0 : parseChannel(name.substr(digits));
}

// Counts the channels in use, not every channel ever made: a lowered
// channel count shows at once.
std::string SimDevice::idn() const {
  std::string name = simDisplayName(cur());
  // Commas separate the fields of an *IDN? reply and a line feed ends it, so neither may come from
  // the name. Two channels in use give SIM0002.
  std::ranges::replace(name, ',', ' ');
  std::ranges::replace(name, '\n', ' ');
  return fmt::format("KORVEL DEMO,{} (simulated),SIM{:04d},{}", name, supply_.count(),
                     KORVEL_VERSION);
}

// Measures afresh, so near the current limit the result can differ from the last reading.
bool SimDevice::isCC(int n) {
  return supply_.measure(n).cc;
}

}  // namespace korvel::sim
