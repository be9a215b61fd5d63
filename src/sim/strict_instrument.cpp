/*
 * Carries out a dialect's SCPI commands on the simulated supply. A Link takes the lock and hands
 * each line to its session, which works on the command table that install() fills. A dialect entry
 * there leads to run(): address() settles the channels and the span of the operation's own
 * parameters, then apply() reads the values and stores or replies. The private methods take no
 * lock themselves, so once links exist they must run with mu_ held. Errors are reported through
 * the Call, and a step that cannot go on returns early without a reply.
 */
#include "sim/strict_instrument.hpp"

#include <fmt/format.h>

#include <charconv>
#include <utility>

#include "base/text.hpp"
#include "scpi/call.hpp"
#include "scpi/errors.hpp"

namespace korvel::sim {
namespace {

using scpi::Bound;
using scpi::Call;
using scpi::DataKind;
using scpi::Range;
using scpi::Unit;
using strict::Addr;
using strict::Op;
using strict::Reg;
namespace err = scpi::err;

// Inclusive bounds; a min below max means that trailing parameters may be left out.
struct Counts {
  std::size_t min = 0;
  std::size_t max = 0;
};

// The parameters an operation takes, before its channel address.
Counts opCounts(Op op) {
  // A setting needs exactly one value, and the four level queries take an optional MIN, MAX or
  // DEF. An operation not listed here takes none, so a new one with a parameter must be added or
  // address() refuses what it is given.
  switch (op) {
    case Op::SelectNumber:
    case Op::SelectName:
    case Op::SetVoltage:
    case Op::SetCurrent:
    case Op::SetOVP:
    case Op::SetOCP:
    case Op::OVPState:
    case Op::OCPState:
    case Op::OVPMode:
    case Op::OVPLevelOrState:
    case Op::OCPLevelOrState:
    case Op::Output:
    case Op::MasterOutput:
    case Op::Track: return {1, 1};
    case Op::QueryVoltage:
    case Op::QueryCurrent:
    case Op::QueryOVP:
    case Op::QueryOCP: return {0, 1};
    default: return {0, 0};
  }
}

// Widens the operation's own counts by its channel address. A leading name is required and raises
// both bounds, so OUTPut CH1,ON needs {2, 2}; a trailing name or list is optional and raises only
// the maximum, so VOLT 5,(@1,2) fits {1, 2}.
Counts entryCounts(const strict::Entry& e) {
  Counts c = opCounts(e.op);
  switch (e.addr) {
    case Addr::NameFirst: return {c.min + 1, c.max + 1};
    case Addr::NameLast:
    case Addr::NameLastOrAll:
    case Addr::List: return {c.min, c.max + 1};
    default: return c;
  }
}

// Only character data matches, and upper must already be in capitals because just the parameter's
// text is folded.
bool isWordParam(const Call& call, std::size_t i, std::string_view upper) {
  const auto& p = call.param(i);
  return p.kind == DataKind::Character && text::toUpper(p.text) == upper;
}

std::string bit(bool on) {
  return on ? "1" : "0";
}

}  // namespace

StrictInstrument::StrictInstrument(Profile profile, const strict::Dialect& dialect,
                                   std::string identity, std::uint64_t seed, TimeSource now)
    : dialect_(dialect), identity_(std::move(identity)), supply_(std::move(now), seed) {
  // Must be read before the next statement moves the profile away.
  const int count = profile->EffectiveChannels(0).count;
  supply_.follow(std::move(profile), count);
  // Sized after follow() from the supply's own count, because apply() indexes extra_ directly by
  // channel number.
  extra_.assign(static_cast<std::size_t>(supply_.count()), Extra{});
  install();
}

void StrictInstrument::install() {
  scpi::addCommonCommands(commands_, status_);
  commands_.add("*IDN?", 0, 0, [this](Call& call) { call.reply(identity_); });
  commands_.add("*RST", 0, 0, [this](Call&) { reset(); });
  commands_.add("*TST?", 0, 0, [](Call& call) { call.reply("0"); });
  for (const strict::Entry& e : dialect_.commands) {
    const Counts c = entryCounts(e);
    // The handler keeps a reference to the entry, so the dialect must outlive the instrument and
    // its command list must not change in the meantime.
    commands_.add(e.pattern, c.min, c.max, [this, &e](Call& call) { run(e, call); });
  }
  // The simulator's own commands: another load on a channel, a queued error.
  commands_.add("DEMO:LOAD", 2, 2, [this](Call& call) {
    const auto n = call.integer(0, 1, supply_.count());
    if (!n) return;
    const int ch = static_cast<int>(*n);
    const double def = defaultChannel(ch, supply_.profile()->Limits(ch)).baseR;
    // Both parameters are read before the load is stored, so a refused value leaves the old load
    // in place.
    if (auto ohms = call.number(1, Unit::None, {1e-3, 1e9, def})) supply_.channel(ch).baseR = *ohms;
  });
  commands_.add("DEMO:LOAD?", 1, 1, [this](Call& call) {
    if (auto n = call.integer(0, 1, supply_.count()))
      call.reply(fmt::format("{:.3f}", supply_.channel(static_cast<int>(*n)).baseR));
  });
  commands_.add("DEMO:ERRor", 0, 0, [](Call& call) { call.fail(err::Execution); });
}

// The lock spans the whole line, so commands in one message are not interleaved with those of
// another link.
void StrictInstrument::Link::message(std::string_view line) {
  std::lock_guard lock(owner_.mu_);
  session_.message(line);
}

bool StrictInstrument::Link::responseWaiting() {
  std::lock_guard lock(owner_.mu_);
  return session_.responseWaiting();
}

std::optional<std::string> StrictInstrument::Link::takeResponse() {
  std::lock_guard lock(owner_.mu_);
  return session_.takeResponse();
}

// Pushes straight to the shared status model, as there is no complete line to give to the session.
void StrictInstrument::Link::overrun() {
  std::lock_guard lock(owner_.mu_);
  owner_.status_.push(err::InputBufferOverrun);
}

// Extra{} stands for OVP on in MEASured mode. The status model is left alone, so *RST does not
// empty the error queue.
void StrictInstrument::reset() {
  supply_.reset();
  supply_.select(1);
  extra_.assign(extra_.size(), Extra{});
  track_ = 0;
}

// A maximum of zero or below counts as unstated: 0 V becomes 33 V. Without this the range of a
// setting would have no room above zero.
ChannelLimits StrictInstrument::limits(int n) const {
  ChannelLimits l = supply_.profile()->Limits(n);
  if (l.maxVoltage <= 0) l.maxVoltage = kUnstatedMaxVoltage;
  if (l.maxCurrent <= 0) l.maxCurrent = kUnstatedMaxCurrent;
  return l;
}

std::string StrictInstrument::volts(double v) const {
  return dialect_.numbers == strict::Numbers::Scientific ? fmt::format("{:+.8E}", v)
                                                         : fmt::format("{:.3f}", v);
}

std::string StrictInstrument::amps(double a) const {
  return dialect_.numbers == strict::Numbers::Scientific ? fmt::format("{:+.8E}", a)
                                                         : fmt::format("{:.4f}", a);
}

// Turns a name such as CH2 into 2. The first prefix that matches decides, which is why longer ones
// must come first: were OUT tried before OUTP, OUTP2 would leave "P2" and be refused. The rest
// must be digits to the very end and name an existing channel, so CH, CH2X and CH0 all fail.
std::optional<int> StrictInstrument::channelNamed(Call& call, std::size_t i) {
  auto w = call.word(i);
  if (!w) return std::nullopt;
  for (std::string_view prefix : dialect_.channelWords) {
    if (!std::string_view(*w).starts_with(prefix)) continue;
    const std::string_view digits = std::string_view(*w).substr(prefix.size());
    int n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && n >= 1 &&
        n <= supply_.count())
      return n;
    break;
  }
  call.fail(err::IllegalParameterValue);
  return std::nullopt;
}

// The channels an entry acts on, and which parameters are the operation's own.
std::optional<StrictInstrument::Target> StrictInstrument::address(const strict::Entry& e,
                                                                  Call& call) {
  const int sel = supply_.selected();
  // Starts with the selected channel and every parameter as the operation's own; the cases below
  // replace the channels and narrow the span from either end.
  Target t{{sel}, 0, call.count()};
  std::vector<int>& channels = t.channels;
  std::size_t& last = t.last;
  switch (e.addr) {
    case Addr::Selected: break;
    case Addr::Suffix: {
      // A header without a suffix falls back to the selected channel; on a three-channel supply a
      // suffix of 4 is an error of the header, not of a parameter.
      const int n = call.suffix().value_or(sel);
      if (n < 1 || n > supply_.count()) {
        call.fail(err::HeaderSuffixOutOfRange);
        return std::nullopt;
      }
      channels = {n};
      break;
    }
    case Addr::NameFirst: {
      auto n = channelNamed(call, 0);
      if (!n) return std::nullopt;
      channels = {*n};
      // The operation's own parameters now start after the name: OUTPut CH1,ON leaves only ON, and
      // a query with just the name leaves an empty span.
      t.first = 1;
      break;
    }
    case Addr::NameLast:
    case Addr::NameLastOrAll: {
      // A name is present only when there are more parameters than the operation can use itself. A
      // measurement uses none, so in MEAS:VOLT? CH2 the single parameter is the name.
      if (last <= opCounts(e.op).max) break;
      --last;
      // ALL has to be tested before channelNamed(), which would refuse it as an unknown channel.
      if (e.addr == Addr::NameLastOrAll && isWordParam(call, last, "ALL")) {
        channels.clear();
        for (int n = 1; n <= supply_.count(); ++n) channels.push_back(n);
        break;
      }
      auto n = channelNamed(call, last);
      if (!n) return std::nullopt;
      channels = {*n};
      break;
    }
    case Addr::List: {
      // A list is recognised by its data kind, not by its position, so VOLT? (@1,2) is not
      // mistaken for a query with a MIN or MAX parameter.
      if (last == 0 || call.param(last - 1).kind != DataKind::Expression) break;
      --last;
      auto list = call.channelList(last, supply_.count());
      if (!list) return std::nullopt;
      channels = std::move(*list);
      break;
    }
  }
  // The command table's maximum has room for an address, which may turn out to be absent. VOLT?
  // MIN,MAX passes that count but has no list, so two parameters remain where one is allowed.
  if (t.last - t.first > opCounts(e.op).max) {
    call.fail(err::ParameterNotAllowed);
    return std::nullopt;
  }
  return t;
}

// A failed address ends the command before anything is changed.
void StrictInstrument::run(const strict::Entry& e, Call& call) {
  if (auto target = address(e, call)) apply(e, call, *target);
}

void StrictInstrument::apply(const strict::Entry& e, Call& call, const Target& target) {
  const std::vector<int>& channels = target.channels;
  const std::size_t first = target.first;
  const bool given = target.last > first;
  auto reply = [&](auto format) {
    std::string out;
    for (int n : channels) {
      if (!out.empty()) out += ',';
      out += format(n);
    }
    call.reply(std::move(out));
  };
  // Reads the value for every channel first: one refused value changes nothing.
  auto setting = [&](auto range, Unit unit, auto store) {
    // The same parameter is read once per channel because each has its own range. With maximums of
    // 30 V and 6 V, VOLT 10,(@1,2) is refused at channel 2, and channel 1 keeps its old setting.
    std::vector<double> values;
    for (int n : channels) {
      auto v = call.number(first, unit, range(n));
      if (!v) return;
      values.push_back(*v);
    }
    for (std::size_t i = 0; i < channels.size(); ++i) store(channels[i], values[i]);
  };
  // A setting's value, or with MIN/MAX/DEF the bound.
  auto asked = [&](auto range, auto current, auto format) {
    std::optional<Bound> b;
    // Without a parameter b stays empty and the current setting is answered; a parameter that is
    // no bound ends the query without a reply.
    if (given && !(b = call.bound(first))) return;
    reply([&](int n) {
      const Range r = range(n);
      const double v = !b                 ? current(n)
                       : *b == Bound::Min ? r.min
                       : *b == Bound::Max ? r.max
                                          : r.def;
      return format(v);
    });
  };
  // Defaults are derived from the profile's limits as stated, whereas the maximums in the ranges
  // below come from limits() with its fallbacks.
  auto defaults = [&](int n) { return defaultChannel(n, supply_.profile()->Limits(n)); };
  auto vRange = [&](int n) { return Range{0, limits(n).maxVoltage, defaults(n).setV}; };
  auto iRange = [&](int n) { return Range{0, limits(n).maxCurrent, defaults(n).setI}; };
  auto ovpRange = [&](int n) { return Range{0, limits(n).maxVoltage, defaults(n).ovp}; };
  auto ocpRange = [&](int n) { return Range{0, limits(n).maxCurrent, defaults(n).ocp}; };
  auto ch = [&](int n) -> SimChannel& { return supply_.channel(n); };
  auto ex = [&](int n) -> Extra& { return extra_[static_cast<std::size_t>(n - 1)]; };
  auto voltsOf = [this](double v) { return volts(v); };
  auto ampsOf = [this](double a) { return amps(a); };
  auto onOff = [&](auto store) {
    if (auto on = call.boolean(first))
      for (int n : channels) store(n, *on);
  };
  // Lets the combined level-or-state commands choose by word alone: ON and OFF switch the
  // protection, while a plain 1 is a level of 1 V or 1 A.
  const bool stateWord =
      given && (isWordParam(call, first, "ON") || isWordParam(call, first, "OFF"));

  switch (e.op) {
    case Op::SelectNumber:
      if (auto n = call.integer(first, 1, supply_.count())) supply_.select(static_cast<int>(*n));
      return;
    case Op::QuerySelectNumber: call.reply(std::to_string(supply_.selected())); return;
    case Op::SelectName:
      if (auto n = channelNamed(call, first)) supply_.select(*n);
      return;
    case Op::QuerySelectName:
      call.reply(std::string(dialect_.channelReply) + std::to_string(supply_.selected()));
      return;
    case Op::SetVoltage:
      setting(vRange, Unit::Volt, [&](int n, double v) { ch(n).setV = v; });
      return;
    case Op::QueryVoltage:
      asked(
          vRange, [&](int n) { return ch(n).setV; }, voltsOf);
      return;
    case Op::SetCurrent:
      setting(iRange, Unit::Ampere, [&](int n, double v) { ch(n).setI = v; });
      return;
    case Op::QueryCurrent:
      asked(
          iRange, [&](int n) { return ch(n).setI; }, ampsOf);
      return;
    case Op::SetOVP: setting(ovpRange, Unit::Volt, [&](int n, double v) { ch(n).ovp = v; }); return;
    case Op::QueryOVP:
      asked(
          ovpRange, [&](int n) { return ch(n).ovp; }, voltsOf);
      return;
    case Op::SetOCP:
      setting(ocpRange, Unit::Ampere, [&](int n, double v) { ch(n).ocp = v; });
      return;
    case Op::QueryOCP:
      asked(
          ocpRange, [&](int n) { return ch(n).ocp; }, ampsOf);
      return;
    // The OVP switch and mode are kept in extra_ for their queries, while the OCP switch is part
    // of the supply's channel.
    case Op::OVPState: onOff([&](int n, bool on) { ex(n).ovpOn = on; }); return;
    case Op::QueryOVPState: reply([&](int n) { return bit(ex(n).ovpOn); }); return;
    case Op::OCPState: onOff([&](int n, bool on) { ch(n).ocpOn = on; }); return;
    case Op::QueryOCPState: reply([&](int n) { return bit(ch(n).ocpOn); }); return;
    case Op::OVPMode: {
      auto w = call.word(first);
      if (!w) return;
      // Short and long forms are both accepted, but the query answers with the short one.
      const bool measured = *w == "MEAS" || *w == "MEASURED";
      if (!measured && *w != "PROT" && *w != "PROTECTED") {
        call.fail(err::IllegalParameterValue);
        return;
      }
      for (int n : channels) ex(n).ovpMeasured = measured;
      return;
    }
    case Op::QueryOVPMode:
      reply([&](int n) { return std::string(ex(n).ovpMeasured ? "MEAS" : "PROT"); });
      return;
    case Op::OVPLevelOrState:
      if (stateWord)
        onOff([&](int n, bool on) { ex(n).ovpOn = on; });
      else
        setting(ovpRange, Unit::Volt, [&](int n, double v) { ch(n).ovp = v; });
      return;
    case Op::OCPLevelOrState:
      if (stateWord)
        onOff([&](int n, bool on) { ch(n).ocpOn = on; });
      else
        setting(ocpRange, Unit::Ampere, [&](int n, double v) { ch(n).ocp = v; });
      return;
    case Op::Output: onOff([&](int n, bool on) { ch(n).on = on; }); return;
    case Op::QueryOutput: reply([&](int n) { return bit(ch(n).on); }); return;
    case Op::MasterOutput:
      // The model has no master switch of its own: off switches every output
      // off, on leaves each as it is.
      if (auto on = call.boolean(first); on && !*on) supply_.allOff();
      return;
    // Derived from the outputs, so after a master ON with every output off the answer is still 0.
    case Op::QueryMasterOutput: call.reply(bit(supply_.anyOn())); return;
    case Op::Track:
      // Only the number is stored, for the system register to report; the channels are not
      // coupled. The range 0 to 2 must hold because registerValue() uses it as an array index.
      if (auto mode = call.integer(first, 0, 2)) track_ = static_cast<int>(*mode);
      return;
    case Op::MeasureVoltage:
      reply([&](int n) { return volts(supply_.measure(n).voltage); });
      return;
    case Op::MeasureCurrent: reply([&](int n) { return amps(supply_.measure(n).current); }); return;
    case Op::MeasurePower:
      reply([&](int n) {
        // Voltage and current come from one reading, so the product belongs to a single moment. 12
        // V at 1.5 A is answered as 18.000 in fixed format, with the decimals of a voltage.
        const Reading r = supply_.measure(n);
        return volts(r.voltage * r.current);
      });
      return;
    case Op::NoTrip: reply([](int) { return bit(false); }); return;
    case Op::Accept: return;
    case Op::Register: reply([&](int n) { return registerValue(e.reg, n); }); return;
  }
}

std::string StrictInstrument::registerValue(Reg reg, int n) {
  // The regulation of a channel that is on; nothing for one that is off.
  auto cc = [&](int c) -> std::optional<bool> {
    if (!supply_.channel(c).on) return std::nullopt;
    return supply_.measure(c).cc;
  };
  unsigned bits = 0;
  switch (reg) {
    case Reg::Zero: break;
    case Reg::RsInstrument:
      if (auto c = cc(n)) bits = *c ? 0x1 : 0x2;
      break;
    case Reg::KeithleyInstrument:
      if (auto c = cc(n)) bits = *c ? 0x2 : 0x1;
      break;
    case Reg::KeysightOperation:
      // Constant current reads as 1024 and constant voltage as 256, since the reply is decimal.
      if (auto c = cc(n)) bits = *c ? 1u << 10 : 1u << 8;
      break;
    case Reg::SiglentSystem: {
      // This register describes the whole supply, so n is not used and channels above 2 do not
      // appear.
      for (int c = 1; c <= std::min(supply_.count(), 2); ++c) {
        if (cc(c).value_or(false)) bits |= 1u << (c - 1);
        if (supply_.channel(c).on) bits |= 1u << (c + 3);
      }
      constexpr unsigned kTracking[] = {0b01, 0b11, 0b10};  // independent, series, parallel
      // With both outputs on, CH2 in constant current and series tracking, the bits are 0x02, 0x30
      // and 0x0C, answered as 0x003E. Independent tracking sets a bit too, so with all outputs off
      // the reply is 0x0004.
      bits |= kTracking[track_] << 2;
      return fmt::format("0x{:04X}", bits);
    }
  }
  return std::to_string(bits);
}

}  // namespace korvel::sim
