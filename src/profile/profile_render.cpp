/*
 * Builds a YAML node tree from a profile and emits it as text. RenderSCPIConfig sets the top-level
 * keys and passes nested records to the helpers above it, which each return a node of their own.
 * Lists and maps of plain values take flow style, while lists of records stay in block style.
 * Unset optional fields leave their key out, but empty texts and lists are still written. A field
 * added to the profile needs a line here too, or the text lacks it.
 */
#include "profile/profile_render.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

namespace korvel {
namespace {

// Shortest text that reads back as the same number.
YAML::Node number(double value) {
  // Handed over as text, so that fmt chooses the digits and not the emitter: 0.1 stays 0.1.
  return YAML::Node(fmt::format("{}", value));
}

// Lists and maps of plain values on one line, as the shipped profiles write them.
YAML::Node flow(YAML::NodeType::value type) {
  // The explicit type makes an empty list or map come out as an empty collection, where an
  // untouched node would be null.
  YAML::Node node(type);
  node.SetStyle(YAML::EmitterStyle::Flow);
  return node;
}

template <class T>
YAML::Node list(const std::vector<T>& values) {
  YAML::Node node = flow(YAML::NodeType::Sequence);
  for (const T& value : values) node.push_back(value);
  return node;
}

// Separate from list so that each element passes through number.
YAML::Node numbers(const std::vector<double>& values) {
  YAML::Node node = flow(YAML::NodeType::Sequence);
  for (double value : values) node.push_back(number(value));
  return node;
}

// std::map iterates in key order, so equal maps give the same text.
template <class K, class V>
YAML::Node map(const std::map<K, V>& values) {
  YAML::Node node = flow(YAML::NodeType::Map);
  for (const auto& [key, value] : values) node[key] = value;
  return node;
}

// Leaving the key out keeps "not set" apart from 0, which is a valid bit number.
void setOptional(YAML::Node& node, const char* key, const std::optional<int>& value) {
  if (value) node[key] = *value;
}

YAML::Node device(const DeviceDef& d) {
  YAML::Node n;
  n["name"] = d.Name;
  n["idn_match"] = d.IDNMatch;
  n["channels"] = d.Channels;
  n["channel_mode"] = d.ChannelMode;
  n["channel_names"] = list(d.ChannelNames);
  n["command_delay_ms"] = d.CommandDelayMs;
  n["select_delay_ms"] = d.SelectDelayMs;
  n["status_format"] = d.StatusFormat;
  n["bool_true"] = list(d.BoolTrue);
  n["bool_false"] = list(d.BoolFalse);
  n["max_voltage"] = number(d.MaxVoltage);
  n["max_current"] = number(d.MaxCurrent);
  n["channel_max_voltage"] = numbers(d.ChannelMaxVoltage);
  n["channel_max_current"] = numbers(d.ChannelMaxCurrent);
  n["init_commands"] = list(d.InitCommands);
  return n;
}

YAML::Node statusCommand(const StatusCmdDef& s) {
  YAML::Node n;
  n["command"] = s.Command;
  n["label"] = s.Label;
  n["format"] = s.Format;
  n["channel"] = s.Channel;
  // Block style gives each bit its own lines, while the lists inside it stay on one.
  YAML::Node bits(YAML::NodeType::Sequence);
  for (const StatusBitDef& b : s.Bits) {
    // A node is a handle to shared data, so each turn needs a new one; reusing a single node would
    // make all elements show the last bit.
    YAML::Node bit;
    bit["bit"] = b.Bit;
    bit["bits"] = list(b.Bits);
    bit["label"] = b.Label;
    bit["values"] = map(b.Values);
    bits.push_back(bit);
  }
  n["bits"] = bits;
  return n;
}

YAML::Node miscQuery(const MiscQueryDef& q) {
  YAML::Node n;
  n["label"] = q.Label;
  n["command"] = q.Command;
  n["channel"] = q.Channel;
  n["for_each_channel"] = q.ForEachChannel;
  return n;
}

YAML::Node warning(const WarningDef& w) {
  YAML::Node n;
  n["label"] = w.Label;
  n["command"] = w.Command;
  n["condition"] = w.Condition;
  n["message"] = w.Message;
  n["interval_sec"] = w.IntervalSec;
  n["email"] = w.Email;
  n["action"] = list(w.Action);
  n["channel"] = w.Channel;
  n["for_each_channel"] = w.ForEachChannel;
  setOptional(n, "bit", w.Bit);
  n["format"] = w.Format;
  return n;
}

// render must return a fresh node for each value, because push_back keeps a reference to it and
// does not copy the content.
template <class T, class F>
YAML::Node records(const std::vector<T>& values, F render) {
  YAML::Node node(YAML::NodeType::Sequence);
  for (const T& value : values) node.push_back(render(value));
  return node;
}

}  // namespace

Result<std::string> RenderSCPIConfig(const SCPIConfig& c) {
  YAML::Node root;
  root["device"] = device(c.Device);
  root["select_channel"] = c.SelectChannel;
  root["set_voltage"] = c.SetVoltage;
  root["set_current"] = c.SetCurrent;
  root["set_ovp"] = c.SetOVP;
  root["set_ocp_level"] = c.SetOCPLevel;
  root["set_ocp_enable"] = c.SetOCPEnable;
  root["output_on"] = c.OutputOn;
  root["output_off"] = c.OutputOff;
  root["query_output_state"] = c.QueryOutputState;
  if (const auto& o = c.OutputStateFromStatus) {
    YAML::Node n;
    n["command"] = o->Command;
    n["format"] = o->Format;
    n["bits"] = map(o->Bits);
    root["output_state_from_status"] = n;
  }
  root["read_idn"] = c.ReadIDN;
  root["read_voltage"] = c.ReadVoltage;
  root["read_current"] = c.ReadCurrent;
  root["query_voltage"] = c.QueryVoltage;
  root["query_current"] = c.QueryCurrent;
  root["read_ovp"] = c.ReadOVP;
  root["read_ocp_level"] = c.ReadOCPLevel;
  // A definition without any bits still differs from none: RegulationDef::Mode then searches the
  // reply for the words CC, CV and UR. The section is therefore written whenever it is set.
  if (const auto& r = c.RegulationMode) {
    YAML::Node n;
    n["command"] = r->Command;
    n["format"] = r->Format;
    // With only one bit defined, Mode reads its absence as the other mode, so a made-up value for
    // the missing bit would change the decoding.
    setOptional(n, "cc_bit", r->CCBit);
    setOptional(n, "cv_bit", r->CVBit);
    n["channel_cc_bits"] = map(r->ChannelCCBits);
    n["from_setpoints"] = r->FromSetpoints;
    root["regulation_mode"] = n;
  }
  root["status_commands"] = records(c.StatusCommands, statusCommand);
  root["misc_queries"] = records(c.MiscQueries, miscQuery);
  root["warnings"] = records(c.Warnings, warning);
  root["settle_ms"] = c.SettleMs;
  // Written only when set, so that an unset value stays apart from an explicit one.
  if (c.OutputOnBeforeSet) root["output_on_before_set"] = *c.OutputOnBeforeSet;
  root["verify_tolerance_v"] = number(c.VerifyToleranceV);
  root["verify_tolerance_a"] = number(c.VerifyToleranceA);
  root["verify_tolerance_ovp"] = number(c.VerifyToleranceOVP);
  root["verify_tolerance_ocp"] = number(c.VerifyToleranceOCP);

  YAML::Emitter out;
  out << root;
  // The emitter records an error in its state and does not throw, so it has to be asked before the
  // text is used.
  if (!out.good()) return fail(ErrorKind::Invalid, "render profile: " + out.GetLastError());
  // c_str points into the emitter, which ends with this function, so the text is copied. The
  // emitter adds no final newline itself.
  return std::string(out.c_str()) + "\n";
}

}  // namespace korvel
