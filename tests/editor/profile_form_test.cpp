// The editor's form: channel bits, normalisation, validation, reading a
// profile into a form and the form's JSON as the page sends it.
#include "editor/profile_form.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/bridge.hpp"

namespace korvel::editor {
namespace {

using Bits = std::map<int, int>;

TEST(ChannelBits, ParsesTheWaysUsersTypeThem) {
  struct Case {
    std::string_view text;
    // No value means that the text was refused; an empty text is refused as well and does not give
    // an empty map.
    std::optional<Bits> want;
  };
  // Commas, semicolons and line breaks separate the pieces, and a colon or an equals sign joins
  // channel and bit. Empty pieces are skipped, but at least one pair must remain. 99999999999 does
  // not fit a 32-bit int and has to fail, not wrap round to some other channel.
  const Case cases[] = {
      {"1:0, 2:1", Bits{{1, 0}, {2, 1}}},
      {"2=1; 1:0", Bits{{1, 0}, {2, 1}}},
      {" 1 : 5 \n 3= 62 ", Bits{{1, 5}, {3, 62}}},
      {"1:0,,;\n", Bits{{1, 0}}},
      {"1:0, 1:3", Bits{{1, 3}}},  // the last bit of a repeated channel counts
      {"0:1", std::nullopt},       // channels count from 1
      {"1:63", std::nullopt},      // bits end at 62
      {"1:0, x", std::nullopt},    // one bad piece fails the whole text
      {"1:-1", std::nullopt},
      {"1:2:3", std::nullopt},
      {"99999999999:1", std::nullopt},
      {" , ; ", std::nullopt},  // nothing read
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseChannelBits(c.text), c.want) << c.text;
  // The map sorts by channel, so every spelling of the same bits ends in one text and can be
  // compared as a string.
  EXPECT_EQ(formatChannelBits({{2, 1}, {1, 0}}), "1:0, 2:1");
}

TEST(FormNormalisation, TrimsLowersAndKeepsOnlyWhatTheIndicatorKindUses) {
  // Each value has something to clean up: blanks around it, capitals, blank list entries, an
  // unknown command key, and bits that the chosen indicator kind does not use.
  ProfileForm form;
  form.name = "  PSU  ";
  form.channelMode = " Select ";
  form.statusFormat = "HEX ";
  form.channelNames = {" A ", "", "  ", "B"};
  form.initCommands = {"*CLS ", " "};
  form.commands = {{"read_voltage", " MEAS? "}, {"bogus", "X"}};
  form.regulation = {.kind = " Channel_Bits ",
                     .command = " STAT? ",
                     .format = " DEC",
                     .ccBit = 3,
                     .cvBit = 4,
                     .channelCcBits = "2=1; 1:0"};
  const ProfileForm n = normalized(form);
  EXPECT_EQ(n.name, "PSU");
  EXPECT_EQ(n.channelMode, "select");
  EXPECT_EQ(n.statusFormat, "hex");
  EXPECT_EQ(n.channelNames, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(n.initCommands, (std::vector<std::string>{"*CLS"}));
  // There is one entry per known key whether it was sent or not, so two normalised forms can be
  // compared key by key.
  ASSERT_EQ(n.commands.size(), kCommandKeys.size());
  EXPECT_FALSE(n.commands.contains("bogus"));
  EXPECT_EQ(n.commands.at("read_voltage"), "MEAS?");
  // A missing read_idn gets the standard query, while other missing commands such as set_ovp
  // become empty.
  EXPECT_EQ(n.commands.at("read_idn"), "*IDN?");
  EXPECT_EQ(n.commands.at("set_ovp"), "");
  // The two single bits are gone because channel_bits does not use them, and "2=1; 1:0" has become
  // "1:0, 2:1".
  EXPECT_EQ(n.regulation, (RegulationForm{.kind = "channel_bits",
                                          .command = "STAT?",
                                          .format = "dec",
                                          .channelCcBits = "1:0, 2:1"}));

  struct Case {
    RegulationForm in, want;
  };
  // Every member is set, so each expected value below shows exactly what its kind keeps. The kind
  // "x" is only a filler that the helper replaces.
  const RegulationForm full{.kind = "x",
                            .command = "Q?",
                            .format = "hex",
                            .ccBit = 1,
                            .cvBit = 2,
                            .channelCcBits = "1:0"};
  const auto kind = [&](std::string k) {
    RegulationForm r = full;
    r.kind = std::move(k);
    return r;
  };
  // An empty kind becomes "none", and "setpoints" drops even the command, since it asks the device
  // nothing of its own. Channel bits that cannot be read stay as typed, so that validation can
  // still name them.
  const Case cases[] = {
      {kind(""), {.kind = "none"}},
      {kind("none"), {.kind = "none"}},
      {kind("setpoints"), {.kind = "setpoints"}},
      {kind("bits"), {.kind = "bits", .command = "Q?", .format = "hex", .ccBit = 1, .cvBit = 2}},
      {kind("text"), {.kind = "text", .command = "Q?", .format = "hex"}},
      {kind("odd"), kind("odd")},  // left for validation to reject
      {RegulationForm{.kind = "channel_bits", .channelCcBits = "1:x"},
       RegulationForm{.kind = "channel_bits", .channelCcBits = "1:x"}},
  };
  for (const Case& c : cases) {
    ProfileForm f;
    f.regulation = c.in;
    EXPECT_EQ(normalized(f).regulation, c.want) << c.in.kind;
  }
}

TEST(FormValidation, NamesEachInvalidField) {
  // Both setpoint queries are present, so the setpoints kind has what it needs until a case
  // removes one. The "valid" case shows that this form has no complaint by itself, so what a case
  // reports comes from its edit.
  const auto base = [] {
    ProfileForm f;
    f.commands = {{"query_voltage", "VOLT?"}, {"query_current", "CURR?"}};
    return f;
  };
  struct Case {
    std::string_view what;
    std::function<void(ProfileForm&)> edit;
    // The expected names in the order validate reports them; the order is part of the comparison.
    std::vector<std::string> want;
  };
  // RE2 has no lookbehind, so that pattern is refused although other regex engines take it, while
  // the (?P<maker>...) group is fine. When neither bit is set the complaint goes to reg.ccBit; a
  // bad cvBit on its own is reported under its own name.
  const Case cases[] = {
      {"valid", [](ProfileForm&) {}, {}},
      {"channels high", [](ProfileForm& f) { f.channels = 17; }, {"channels"}},
      {"channels negative", [](ProfileForm& f) { f.channels = -1; }, {"channels"}},
      {"mode", [](ProfileForm& f) { f.channelMode = "both"; }, {"channelMode"}},
      {"select without command",
       [](ProfileForm& f) { f.channelMode = "select"; },
       {"cmd.select_channel"}},
      {"status format", [](ProfileForm& f) { f.statusFormat = "octal"; }, {"statusFormat"}},
      {"status format spellings", [](ProfileForm& f) { f.statusFormat = "nr1"; }, {}},
      {"delays",
       [](ProfileForm& f) {
         // One delay is too high and the other negative; both must be named, so validation may not
         // stop at the first bad field.
         f.commandDelayMs = 10001;
         f.selectDelayMs = -1;
       },
       {"commandDelayMs", "selectDelayMs"}},
      {"limits",
       [](ProfileForm& f) {
         f.maxVoltage = -0.1;
         f.maxCurrent = -1;
       },
       {"maxVoltage", "maxCurrent"}},
      {"pattern RE2 rejects", [](ProfileForm& f) { f.idnMatch = "(?i)acme(,PS"; }, {"idnMatch"}},
      {"lookbehind", [](ProfileForm& f) { f.idnMatch = "(?<=x)y"; }, {"idnMatch"}},
      {"named group", [](ProfileForm& f) { f.idnMatch = "(?P<maker>ACME),PS\\d+"; }, {}},
      {"query without command",
       [](ProfileForm& f) { f.regulation.kind = "text"; },
       {"reg.command"}},
      {"channel bits unreadable",
       [](ProfileForm& f) {
         // Channel 0 cannot be parsed, and normalisation passes the text on unchanged, so
         // validation gets to see it.
         f.regulation = {.kind = "channel_bits", .command = "S?", .channelCcBits = "0:1"};
       },
       {"reg.channelCcBits"}},
      {"bits without any bit",
       [](ProfileForm& f) { f.regulation = {.kind = "bits", .command = "S?"}; },
       {"reg.ccBit"}},
      {"cc bit 63",
       [](ProfileForm& f) { f.regulation = {.kind = "bits", .command = "S?", .ccBit = 63}; },
       {"reg.ccBit"}},
      {"cv bit negative",
       [](ProfileForm& f) { f.regulation = {.kind = "bits", .command = "S?", .cvBit = -1}; },
       {"reg.cvBit"}},
      {"setpoints without setpoint queries",
       [](ProfileForm& f) {
         // One of the two queries is enough to fail. The kind is blamed, not the empty command,
         // because an empty command is allowed by itself.
         f.regulation.kind = "setpoints";
         f.commands["query_current"] = "";
       },
       {"reg.kind"}},
      {"unknown kind", [](ProfileForm& f) { f.regulation.kind = "magic"; }, {"reg.kind"}},
      {"regulation format",
       [](ProfileForm& f) { f.regulation = {.kind = "text", .command = "S?", .format = "bcd"}; },
       {"reg.format"}},
  };
  for (const Case& c : cases) {
    ProfileForm f = base();
    c.edit(f);
    // Normalising comes first, so capitals, blanks and members the kind does not use cause no
    // complaint.
    EXPECT_EQ(validate(normalized(f)), c.want) << c.what;
  }
}

TEST(FormFromProfile, ReadsDeviceFieldsCommandsAndEachIndicatorKind) {
  // The config is filled by hand without a parser. Its blanks, capitals and blank channel name
  // show that formFromConfig returns a normalised form.
  SCPIConfig p;
  p.Device.Name = " Lab PSU ";
  p.Device.ChannelMode = "INLINE";
  p.Device.ChannelNames = {"CH1", " "};
  p.Device.MaxVoltage = 30.5;
  p.ReadVoltage = "MEAS:VOLT? CH{ch}";
  const ProfileForm f = formFromConfig(p);
  EXPECT_EQ(f.name, "Lab PSU");
  EXPECT_EQ(f.channelMode, "inline");
  EXPECT_EQ(f.channelNames, (std::vector<std::string>{"CH1"}));
  EXPECT_EQ(f.maxVoltage, 30.5);
  EXPECT_EQ(f.commands.at("read_voltage"), "MEAS:VOLT? CH{ch}");
  // A profile without an indicator gives "none", not an empty kind, which matches what
  // normalisation makes of a form.
  EXPECT_EQ(f.regulation.kind, "none");

  struct Case {
    RegulationDef def;
    RegulationForm want;
  };
  // When a definition fits several kinds, the first of these wins: setpoints, channel bits, single
  // bits, text. The first case therefore loses its command and the second its CCBit of 1.
  const Case cases[] = {
      {{.Command = "X?", .FromSetpoints = true}, {.kind = "setpoints"}},
      {{.Command = "S?", .Format = "hex", .CCBit = 1, .ChannelCCBits = {{2, 1}, {1, 0}}},
       {.kind = "channel_bits", .command = "S?", .format = "hex", .channelCcBits = "1:0, 2:1"}},
      {{.Command = "S?", .CVBit = 8}, {.kind = "bits", .command = "S?", .cvBit = 8}},
      {{.Command = "MODE?"}, {.kind = "text", .command = "MODE?"}},
  };
  for (const Case& c : cases) EXPECT_EQ(regulationForm(c.def), c.want) << c.want.kind;
}

TEST(FormDiff, NamesTheDeclaredFieldsThatDiffer) {
  // Normalising the empty form fills in every command key, so both sides start with the same map.
  ProfileForm a = normalized({});
  ProfileForm b = a;
  EXPECT_TRUE(formDiff(a, b).empty());
  b.maxVoltage = 32;
  b.commands["set_ovp"] = "VOLT:PROT {value}";
  b.regulation.kind = "text";
  // The names are those of the declared members, with a capital first letter, unlike the field
  // names in refusals. A single changed command is reported as Commands as a whole.
  EXPECT_EQ(formDiff(a, b), (std::vector<std::string>{"MaxVoltage", "Commands", "Regulation"}));
  // NaN is not equal to itself, so a plain comparison would report a difference between two
  // identical forms.
  a.maxVoltage = b.maxVoltage = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(formDiff(a, b), (std::vector<std::string>{"Commands", "Regulation"}));
}

TEST(FormJson, RoundTripsAndRefusesWrongTypes) {
  ProfileForm f;
  f.name = "X";
  f.channels = 4;
  f.channelMaxVoltage = {1.5, 0};
  f.commands = {{"read_idn", "*IDN?"}};
  // Bit 0 is a real bit and must not be taken for an unset one; cvBit stays unset to show the
  // contrast.
  f.regulation = {.kind = "bits", .command = "S?", .ccBit = 0};
  const nlohmann::json j = f;
  // An unset bit is left out of the JSON, which is how it stays distinct from bit 0 on the way
  // back.
  EXPECT_FALSE(j["regulation"].contains("cvBit"));
  const ProfileForm back = j.get<ProfileForm>();
  EXPECT_TRUE(formDiff(back, f).empty());
  EXPECT_EQ(back.regulation, f.regulation);

  // What the page sends for a list entry that is not a number.
  const auto lenient =
      nlohmann::json::parse(R"({"channelMaxCurrent": [1, null]})").get<ProfileForm>();
  // The null becomes 0 and keeps its place, so the entries after it would not shift.
  EXPECT_EQ(lenient.channelMaxCurrent, (std::vector<double>{1, 0}));

  // The JSON library itself would quietly turn 2.5 into 2 and cut 4294967296 (2^32) down to fit an
  // int, so the form's own reader has to check the numbers. Wrong types must surface as
  // BadArgument, not as the library's exception.
  for (const char* bad : {R"({"channels": 2.5})", R"({"channels": "3"})", R"({"name": 1})",
                          R"({"channelNames": "A"})", R"({"commands": {"read_idn": 5}})",
                          R"({"regulation": {"ccBit": "1"}})", R"({"channels": 4294967296})", "[]"})
    EXPECT_THROW((void)nlohmann::json::parse(bad).get<ProfileForm>(), BadArgument) << bad;
}

}  // namespace
}  // namespace korvel::editor
