// Reading a profile from YAML. The field tables below are the profile schema:
// the YAML key of every field and how its value is decoded.
#include "platform/read_file.hpp"
#include "profile/scpi_config.hpp"
#include "profile/yaml_fields.hpp"

namespace korvel {

namespace {

using profile::decodeFields;
using profile::field;
using profile::FieldDecoder;
using profile::optionalRecord;
using profile::RecordDecoder;
using profile::recordList;

// Each record type has one method holding its key table, and nested records are reached by putting
// another method into a row. The rows keep pointers to this decoder and references into the
// target, so both must stay alive and in place until decodeFields returns. A new profile key needs
// a row here as well as its member in the struct.
class SchemaDecoder {
 public:
  explicit SchemaDecoder(std::vector<std::string>* unknown) : unknown_(unknown) {}

  // The entry point for the document root, which has no key of its own and so starts with an empty
  // path.
  Status config(const YAML::Node& n, SCPIConfig& c) {
    return decodeFields(
        n, "",
        {
            {"device", record<DeviceDef>(c.Device, &SchemaDecoder::device)},
            field("select_channel", c.SelectChannel),
            field("set_voltage", c.SetVoltage),
            field("set_current", c.SetCurrent),
            field("set_ovp", c.SetOVP),
            field("set_ocp_level", c.SetOCPLevel),
            field("set_ocp_enable", c.SetOCPEnable),
            field("output_on", c.OutputOn),
            field("output_off", c.OutputOff),
            field("query_output_state", c.QueryOutputState),
            {"output_state_from_status",
             optionalRecord(c.OutputStateFromStatus, bind(&SchemaDecoder::outputStatus))},
            field("read_idn", c.ReadIDN),
            field("read_voltage", c.ReadVoltage),
            field("read_current", c.ReadCurrent),
            field("query_voltage", c.QueryVoltage),
            field("query_current", c.QueryCurrent),
            field("read_ovp", c.ReadOVP),
            field("read_ocp_level", c.ReadOCPLevel),
            {"regulation_mode", optionalRecord(c.RegulationMode, bind(&SchemaDecoder::regulation))},
            {"status_commands", recordList(c.StatusCommands, bind(&SchemaDecoder::statusCommand))},
            {"misc_queries", recordList(c.MiscQueries, bind(&SchemaDecoder::miscQuery))},
            {"warnings", recordList(c.Warnings, bind(&SchemaDecoder::warning))},
            field("settle_ms", c.SettleMs),
            field("output_on_before_set", c.OutputOnBeforeSet),
            field("verify_tolerance_v", c.VerifyToleranceV),
            field("verify_tolerance_a", c.VerifyToleranceA),
            field("verify_tolerance_ovp", c.VerifyToleranceOVP),
            field("verify_tolerance_ocp", c.VerifyToleranceOCP),
        },
        unknown_);
  }

 private:
  // Leaves the target open as an argument, unlike record. Lists need that: their elements do not
  // exist yet when the table is built, so there is nothing to bind to.
  template <class T>
  RecordDecoder<T> bind(Status (SchemaDecoder::*decode)(const YAML::Node&, const std::string&,
                                                        T&)) {
    return [this, decode](const YAML::Node& n, const std::string& path, T& out) {
      return (this->*decode)(n, path, out);
    };
  }

  template <class T>
  FieldDecoder record(T& out,
                      Status (SchemaDecoder::*decode)(const YAML::Node&, const std::string&, T&)) {
    // The target is held by reference, so the nested record is decoded straight into the caller's
    // config. A failure can leave it half filled; decode then returns only the error and drops the
    // config.
    return [this, &out, decode](const YAML::Node& n, const std::string& path) {
      return (this->*decode)(n, path, out);
    };
  }

  // idn_match is taken as text and not compiled here, so a bad pattern does not show up in this
  // table; MatchesIDN compiles it on use, and a blank one matches no instrument. channels limits
  // what EffectiveChannels allows: 2 stated here against 4 configured gives 2 and a warning, while
  // 0 here with nothing configured gives 3.
  [[nodiscard]] Status device(const YAML::Node& n, const std::string& path, DeviceDef& d) {
    return decodeFields(n, path,
                        {
                            field("name", d.Name),
                            field("idn_match", d.IDNMatch),
                            field("channels", d.Channels),
                            field("channel_mode", d.ChannelMode),
                            field("channel_names", d.ChannelNames),
                            field("command_delay_ms", d.CommandDelayMs),
                            field("select_delay_ms", d.SelectDelayMs),
                            field("status_format", d.StatusFormat),
                            field("bool_true", d.BoolTrue),
                            field("bool_false", d.BoolFalse),
                            field("max_voltage", d.MaxVoltage),
                            field("max_current", d.MaxCurrent),
                            field("channel_max_voltage", d.ChannelMaxVoltage),
                            field("channel_max_current", d.ChannelMaxCurrent),
                            field("init_commands", d.InitCommands),
                        },
                        unknown_);
  }

  // Runs only through optionalRecord. The table maps the three keys one by one and does not check
  // that they fit together.
  [[nodiscard]] Status outputStatus(const YAML::Node& n, const std::string& path,
                                    OutputStatusDef& o) {
    return decodeFields(n, path,
                        {
                            field("command", o.Command),
                            field("format", o.Format),
                            field("bits", o.Bits),
                        },
                        unknown_);
  }

  // cc_bit, channel_cc_bits and from_setpoints may all be given in one record; the choice between
  // them is not made while decoding.
  [[nodiscard]] Status regulation(const YAML::Node& n, const std::string& path, RegulationDef& r) {
    return decodeFields(n, path,
                        {
                            field("command", r.Command),
                            field("format", r.Format),
                            field("cc_bit", r.CCBit),
                            field("cv_bit", r.CVBit),
                            field("channel_cc_bits", r.ChannelCCBits),
                            field("from_setpoints", r.FromSetpoints),
                        },
                        unknown_);
  }

  // Sits two levels down, inside the bits list of a status_commands entry. A record may carry bit
  // and bits at once, and both are stored.
  [[nodiscard]] Status statusBit(const YAML::Node& n, const std::string& path, StatusBitDef& b) {
    return decodeFields(n, path,
                        {
                            field("bit", b.Bit),
                            field("bits", b.Bits),
                            field("label", b.Label),
                            field("values", b.Values),
                        },
                        unknown_);
  }

  // The one list element that holds a list of records itself, hence the second use of bind with
  // the same decoder.
  [[nodiscard]] Status statusCommand(const YAML::Node& n, const std::string& path,
                                     StatusCmdDef& s) {
    return decodeFields(n, path,
                        {
                            field("command", s.Command),
                            field("label", s.Label),
                            field("format", s.Format),
                            field("channel", s.Channel),
                            {"bits", recordList(s.Bits, bind(&SchemaDecoder::statusBit))},
                        },
                        unknown_);
  }

  // With for_each_channel set, Expanded later turns the entry into one copy per channel and
  // overwrites channel, so a channel given beside it is lost. For 3 channels, one entry becomes
  // three, with channels 1, 2 and 3.
  [[nodiscard]] Status miscQuery(const YAML::Node& n, const std::string& path, MiscQueryDef& q) {
    return decodeFields(n, path,
                        {
                            field("label", q.Label),
                            field("command", q.Command),
                            field("channel", q.Channel),
                            field("for_each_channel", q.ForEachChannel),
                        },
                        unknown_);
  }

  // Expanded treats for_each_channel here as in miscQuery, but fills in the message as well as the
  // label: "CH{ch} hot" becomes "CH1 hot" and "CH2 hot" for 2 channels. The command keeps its
  // placeholders until it is sent.
  [[nodiscard]] Status warning(const YAML::Node& n, const std::string& path, WarningDef& w) {
    return decodeFields(n, path,
                        {
                            field("label", w.Label),
                            field("command", w.Command),
                            field("condition", w.Condition),
                            field("message", w.Message),
                            field("interval_sec", w.IntervalSec),
                            field("email", w.Email),
                            field("action", w.Action),
                            field("channel", w.Channel),
                            field("for_each_channel", w.ForEachChannel),
                            field("bit", w.Bit),
                            field("format", w.Format),
                        },
                        unknown_);
  }

  // Not owned. Every table hands on this same pointer, so nested records share one list with the
  // root.
  std::vector<std::string>* unknown_;
};

// Adds no source name to its errors; ParseSCPIConfig does that in one place for syntax and schema
// errors alike.
Result<SCPIConfig> decode(std::string_view bytes, std::vector<std::string>* unknownKeys) {
  auto root = yaml::parse(bytes);
  if (!root) return fail(root.error());
  // Starts from the struct's own defaults, not from DefaultSCPIConfig, so a profile does not
  // inherit generic commands such as "MEASure:VOLTage?".
  SCPIConfig config;
  // The decoder is a temporary that is gone after this statement, so nothing stored in config may
  // refer to it.
  if (auto st = SchemaDecoder(unknownKeys).config(*root, config); !st) return fail(st.error());
  return config;
}

}  // namespace

Result<SCPIConfig> ParseSCPIConfig(std::string_view bytes, std::string_view source,
                                   std::vector<std::string>* unknownKeys) {
  auto config = decode(bytes, unknownKeys);
  if (!config) return fail(Error::prefixed(source, config.error()));
  config->Source = std::string(source);
  // Applied after decoding, so it covers a missing read_idn as well as one that HasCommand does
  // not count as a command.
  if (!HasCommand(config->ReadIDN)) config->ReadIDN = "*IDN?";
  return config;
}

Result<SCPIConfig> LoadSCPIConfig(const std::filesystem::path& path) {
  // Uses the YAML parser's own size limit, so an oversized file is refused while being read
  // instead of after it is all in memory.
  auto bytes = readFile(path, yaml::Limits{}.maxBytes);
  // Returned without a prefix because readFile has already put the path in the message; later
  // errors get it through the source argument.
  if (!bytes) return fail(bytes.error());
  return ParseSCPIConfig(*bytes, path.string());
}

}  // namespace korvel
