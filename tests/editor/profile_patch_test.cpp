// Writing a form into a hand-written profile: only the lines of changed
// fields change, missing keys go where a user would put them, and what cannot
// be changed safely is refused with the field named.
#include "editor/profile_patch.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace korvel::editor {
namespace {

// Serves both as the input and as the base of the expected texts. Cases rely on its details: the
// wide gaps before most comments, the single space before "# amps", the commented-out
// set_ocp_enable and the blank lines between blocks. A changed line here needs the same change in
// the fragments passed to replaced().
const std::string kProfile =
    "# Lab supply\n"
    "device:\n"
    "  name: \"Lab PSU\"          # shown in the title\n"
    "  channels: 2\n"
    "  channel_mode: select\n"
    "  channel_names:\n"
    "    - OUT1\n"
    "    - OUT2\n"
    "  max_voltage: 30          # volts\n"
    "  max_current: 5 # amps\n"
    "\n"
    "read_idn: \"*IDN?\"\n"
    "select_channel: \"INST:NSEL {ch}\"   # select first\n"
    "read_voltage: \"MEAS:VOLT?\"\n"
    "read_current: \"MEAS:CURR?\"\n"
    "# set_ocp_enable: \"CURR:PROT:STAT {value}\"\n"
    "set_voltage: \"VOLT {value}\"\n"
    "output_on: \"OUTP ON\"\n"
    "\n"
    "regulation_mode:\n"
    "  # CC and CV bits of the questionable register\n"
    "  command: \"STAT:QUES:COND?\"\n"
    "  cc_bit: 0\n"
    "  cv_bit: 1\n"
    "\n"
    "status_commands:\n"
    "  - command: \"STAT:QUES?\"\n"
    "    label: \"Questionable # register\"\n";

// Returns an empty form after reporting a parse error, so the test fails without stopping here.
ProfileForm formOf(std::string_view text) {
  auto parsed = ParseSCPIConfig(text, "test");
  EXPECT_TRUE(parsed.has_value()) << parsed.error().text();
  return parsed ? formFromConfig(*parsed) : ProfileForm{};
}

// text with the first occurrence of from replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // Without this check a mistyped fragment would leave the expected text equal to the input, and a
  // patch that did nothing would pass.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Reads the text into a form, edits it and writes it back. After a refusal or an error the
// returned text is empty, so the caller's comparison fails as well.
std::string patched(const std::string& text, const std::function<void(ProfileForm&)>& edit) {
  ProfileForm form = formOf(text);
  edit(form);
  const FormPatch p = applyForm(text, form);
  EXPECT_TRUE(p.ok()) << p.error;
  return p.text;
}

TEST(ApplyForm, RewritesOnlyTheLinesOfChangedFields) {
  struct Case {
    std::string_view what;
    std::function<void(ProfileForm&)> edit;
    std::string want;
  };
  // A comment keeps its column as long as two spaces fit before it. The new name takes 17
  // characters where the old one took 9 plus 10 spaces, so 17 + 2 lands on the same column. 12.5
  // is too long for the gap after max_current and pushes its comment along. Removing the indicator
  // leaves the blank lines on both sides of it, so two stand in a row.
  const Case cases[] = {
      {"unchanged", [](ProfileForm&) {}, kProfile},
      {"comment keeps its column", [](ProfileForm& f) { f.maxVoltage = 32; },
       replaced(kProfile, "  max_voltage: 30 ", "  max_voltage: 32 ")},
      {"value reaching the comment", [](ProfileForm& f) { f.maxCurrent = 12.5; },
       replaced(kProfile, "  max_current: 5 # amps", "  max_current: 12.5  # amps")},
      {"quoted name", [](ProfileForm& f) { f.name = "Bench \"A\" # 2"; },
       replaced(kProfile, "  name: \"Lab PSU\"          #", "  name: \"Bench \\\"A\\\" # 2\"  #")},
      {"block list becomes one line",
       [](ProfileForm& f) {
         // The key and its two items give way to a single line, and the lines below move up
         // unchanged.
         f.channelNames = {"A", "B", "C"};
       },
       replaced(kProfile, "  channel_names:\n    - OUT1\n    - OUT2",
                "  channel_names: [\"A\", \"B\", \"C\"]")},
      {"cleared list", [](ProfileForm& f) { f.channelNames.clear(); },
       replaced(kProfile, "  channel_names:\n    - OUT1\n    - OUT2", "  channel_names: []")},
      {"missing device key goes to the end of the block",
       [](ProfileForm& f) { f.commandDelayMs = 20; },
       replaced(kProfile, "  max_current: 5 # amps",
                "  max_current: 5 # amps\n  command_delay_ms: 20")},
      {"cleared number stays written", [](ProfileForm& f) { f.channels = 0; },
       replaced(kProfile, "  channels: 2", "  channels: 0")},
      {"new command after the last command key, not at the commented one",
       [](ProfileForm& f) { f.commands["set_ocp_enable"] = "CURR:PROT:STAT {value}"; },
       replaced(kProfile, "output_on: \"OUTP ON\"",
                "output_on: \"OUTP ON\"\nset_ocp_enable: \"CURR:PROT:STAT {value}\"")},
      {"cleared command", [](ProfileForm& f) { f.commands["read_current"] = " "; },
       replaced(kProfile, "read_current: \"MEAS:CURR?\"", "read_current: \"\"")},
      {"bits to none removes the block with its comments",
       [](ProfileForm& f) { f.regulation = {.kind = "none"}; },
       replaced(kProfile,
                "regulation_mode:\n  # CC and CV bits of the questionable register\n  command: "
                "\"STAT:QUES:COND?\"\n  cc_bit: 0\n  cv_bit: 1\n",
                "")},
      {"indicator rewritten in place",
       [](ProfileForm& f) {
         // The block is rewritten as a whole, so the comment inside it goes too, while the blank
         // line after it stays. The channels come out sorted, although they were typed as 2 and
         // then 1.
         f.regulation = {.kind = "channel_bits",
                         .command = "SYST:STAT?",
                         .format = "hex",
                         .channelCcBits = "2=1; 1:0"};
       },
       replaced(kProfile,
                "regulation_mode:\n  # CC and CV bits of the questionable register\n  command: "
                "\"STAT:QUES:COND?\"\n  cc_bit: 0\n  cv_bit: 1",
                "regulation_mode:\n  command: \"SYST:STAT?\"\n  format: hex\n  channel_cc_bits:\n"
                "    1: 0\n    2: 1")},
  };
  // Whole texts are compared, so a change to any line outside the edited field fails the case.
  for (const Case& c : cases) EXPECT_EQ(patched(kProfile, c.edit), c.want) << c.what;
}

TEST(ApplyForm, InsertsWhatTheFileLacksWhereAUserWouldPutIt) {
  struct Case {
    std::string_view what;
    std::string text;
    std::function<void(ProfileForm&)> edit;
    std::string want;
  };
  // A new device block goes below the header comment and above the first key, with a blank line
  // after it. In the block scalar case the new key must land after the scalar's last line; one
  // step deeper it would become part of the name. The byte order mark is a string literal of its
  // own because the "de" of "device" would otherwise be read as further hex digits of \xBF.
  const Case cases[] = {
      {"no device block", "# header\nread_idn: \"*IDN?\"\n", [](ProfileForm& f) { f.name = "PSU"; },
       "# header\ndevice:\n  name: \"PSU\"\n\nread_idn: \"*IDN?\"\n"},
      {"two fields into a new device block", "read_idn: \"*IDN?\"\n",
       [](ProfileForm& f) {
         // Both fields must end up in one new block; creating it once per field would write the
         // device key twice.
         f.name = "PSU";
         f.channels = 3;
       },
       "device:\n  name: \"PSU\"\n  channels: 3\n\nread_idn: \"*IDN?\"\n"},
      {"an empty value adds nothing", "read_idn: \"*IDN?\"\n",
       [](ProfileForm& f) {
         // The blank name is dropped by normalisation, so the list equals the missing one and no
         // key is written.
         f.channelNames = {" "};
         f.commands["set_ovp"] = "";
       },
       "read_idn: \"*IDN?\"\n"},
      {"device block written as a bare key", "device:\n# nothing yet\nread_idn: \"*IDN?\"\n",
       [](ProfileForm& f) { f.channels = 2; },
       "device:\n  channels: 2\n# nothing yet\nread_idn: \"*IDN?\"\n"},
      {"command without any command key: before status_commands",
       "device:\n  name: \"A\"\nstatus_commands: []\n",
       [](ProfileForm& f) { f.commands["read_voltage"] = "MEAS?"; },
       "device:\n  name: \"A\"\nread_voltage: \"MEAS?\"\nstatus_commands: []\n"},
      {"command without any other key: at the end, before trailing blanks",
       "device:\n  name: \"A\"\n\n\n", [](ProfileForm& f) { f.commands["read_voltage"] = "MEAS?"; },
       "device:\n  name: \"A\"\nread_voltage: \"MEAS?\"\n\n\n"},
      {"indicator before status_commands", "read_idn: \"*IDN?\"\n\nstatus_commands: []\n",
       [](ProfileForm& f) { f.regulation = {.kind = "text", .command = "MODE?"}; },
       "read_idn: \"*IDN?\"\n\nregulation_mode:\n  command: \"MODE?\"\n\nstatus_commands: []\n"},
      {"indicator at the end", "read_idn: \"*IDN?\"\n",
       [](ProfileForm& f) { f.regulation = {.kind = "setpoints"}; },
       "read_idn: \"*IDN?\"\n\nregulation_mode:\n  from_setpoints: true\n"},
      {"a key inside a block scalar is no key",
       "device:\n  name: |\n    channels: 9\nread_idn: \"*IDN?\"\n",
       [](ProfileForm& f) { f.channels = 4; },
       "device:\n  name: |\n    channels: 9\n  channels: 4\nread_idn: \"*IDN?\"\n"},
      {"CRLF read as LF, a byte order mark kept",
       "\xEF\xBB\xBF"
       "device:\r\n  name: \"A\"  # c\r\n",
       [](ProfileForm& f) { f.name = "B"; },
       "\xEF\xBB\xBF"
       "device:\n  name: \"B\"  # c\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(patched(c.text, c.edit), c.want) << c.what;
}

TEST(ApplyForm, RefusesWhatCannotBeChangedSafelyAndNamesTheField) {
  struct Case {
    std::string_view what;
    std::string text;
    std::function<void(ProfileForm&)> edit;
    // The field is the form's name for it, the key is its path in the YAML text, and the last
    // member says what stands in the way.
    Refusal want;
  };
  // Replacing an alias would cut the link to the value it shares, and replacing an anchored value
  // would change or break the places that refer to it. Both can hide: behind a tag such as !!int,
  // or inside a list, so the whole value has to be searched. The lone carriage return sits on
  // another key's line but still blocks the edit of the name, since YAML counts it as a line
  // break. An alias inside the indicator block is reported for the block as a whole.
  const Case cases[] = {
      {"value through an alias",
       "limits: &v 30\ndevice:\n  max_voltage: *v\n",
       [](ProfileForm& f) { f.maxVoltage = 20; },
       {"maxVoltage", "device.max_voltage", Obstacle::Alias}},
      {"value others use",
       "device:\n  name: &n \"PSU\"\nmisc_queries:\n  - label: *n\n    command: \"X?\"\n",
       [](ProfileForm& f) { f.name = "Other"; },
       {"name", "device.name", Obstacle::Anchor}},
      {"tagged anchor",
       "device:\n  channels: !!int &c 2\nx: *c\n",
       [](ProfileForm& f) { f.channels = 3; },
       {"channels", "device.channels", Obstacle::Anchor}},
      {"anchor inside a list",
       "device:\n  channel_names: [&a CH1, CH2]\nx: *a\n",
       [](ProfileForm& f) { f.channelNames = {"A"}; },
       {"channelNames", "device.channel_names", Obstacle::Anchor}},
      {"alias inside a list",
       "n: &a CH1\ndevice:\n  channel_names:\n    - *a\n",
       [](ProfileForm& f) { f.channelNames = {"A"}; },
       {"channelNames", "device.channel_names", Obstacle::Alias}},
      {"device block through an alias",
       "base: &b\n  name: \"A\"\ndevice: *b\n",
       [](ProfileForm& f) { f.name = "B"; },
       {"name", "device.name", Obstacle::Alias}},
      {"device block in flow style",
       "device: {name: \"A\", channels: 2}\n",
       [](ProfileForm& f) { f.channels = 3; },
       {"channels", "device.channels", Obstacle::Flow}},
      {"flow device block across lines",
       "device:\n  {name: \"A\",\n   channels: 2}\n",
       [](ProfileForm& f) { f.name = "B"; },
       {"name", "device.name", Obstacle::Flow}},
      {"quoted key",
       "device:\n  \"name\": \"A\"\n",
       [](ProfileForm& f) { f.name = "B"; },
       {"name", "device.name", Obstacle::Layout}},
      {"document in flow style",
       "{read_idn: \"*IDN?\"}\n",
       [](ProfileForm& f) { f.commands["read_idn"] = "ID?"; },
       {"cmd.read_idn", "read_idn", Obstacle::Flow}},
      {"carriage return without a line feed",
       "device:\n  name: \"A\"\nnote: x\r",
       [](ProfileForm& f) { f.name = "B"; },
       {"name", "device.name", Obstacle::Layout}},
      {"indicator block with an alias",
       "q: &q \"S?\"\nregulation_mode:\n  command: *q\n",
       [](ProfileForm& f) { f.regulation = {.kind = "none"}; },
       {"reg.kind", "regulation_mode", Obstacle::Alias}},
  };
  for (const Case& c : cases) {
    ProfileForm form = formOf(c.text);
    c.edit(form);
    const FormPatch p = applyForm(c.text, form);
    // Stops the test at the first case that is not refused, because the checks below read the
    // refusal.
    ASSERT_TRUE(p.refusal.has_value()) << c.what << ": " << p.error << p.text;
    EXPECT_EQ(p.refusal->field, c.want.field) << c.what;
    EXPECT_EQ(p.refusal->key, c.want.key) << c.what;
    EXPECT_EQ(p.refusal->why, c.want.why) << c.what;
    // The message must contain the form's field name, so the user can tell which input it is
    // about.
    EXPECT_NE(p.error.find(c.want.field), std::string::npos) << p.error;
    // No partly changed text may come along with a refusal, or a caller could store it.
    EXPECT_TRUE(p.text.empty()) << c.what;
  }
}

TEST(ApplyForm, ReturnsNothingButTheReasonWhenTheResultWouldBeWrong) {
  // A text that does not parse is the parser's error.
  const FormPatch broken = applyForm("device:\n  channels: [1\n", ProfileForm{});
  EXPECT_FALSE(broken.ok());
  // The parser's message keeps its line number, so the user can find the place in the text.
  EXPECT_NE(broken.error.find("line "), std::string::npos) << broken.error;

  // Values the form never sends (validation stops them) still never reach a text.
  ProfileForm form = formOf(kProfile);
  // The mode is written without quotes, and "channel_mode: a: b" is not valid YAML, so parsing the
  // patched text again fails.
  form.channelMode = "a: b";
  FormPatch p = applyForm(kProfile, form);
  EXPECT_TRUE(p.error.starts_with("internal: patched profile does not parse: ")) << p.error;
  EXPECT_TRUE(p.text.empty());

  form = formOf(kProfile);
  // This one does parse: everything from the hash on becomes a comment and the value reads back as
  // "hex". Only comparing the form read back with the requested one reveals it.
  form.statusFormat = "hex # cut";
  p = applyForm(kProfile, form);
  // The message names the member that differs, and the error takes the place of the text.
  EXPECT_EQ(p.error, "internal: patched profile reads back differently (StatusFormat)");
}

TEST(YamlRendering, NumbersAndTextsReadBackAsThemselves) {
  EXPECT_EQ(yamlFloat(30), "30");
  EXPECT_EQ(yamlFloat(0.5), "0.5");
  EXPECT_EQ(yamlFloat(5.125), "5.125");
  // Small numbers are written out in digits, without an exponent.
  EXPECT_EQ(yamlFloat(1e-7), "0.0000001");
  // YAML spells infinity with a leading dot; a bare inf would read back as text.
  EXPECT_EQ(yamlFloat(std::numeric_limits<double>::infinity()), ".inf");
  EXPECT_EQ(yamlFloatList({}), "[]");
  EXPECT_EQ(yamlFloatList({1, 2.5}), "[1, 2.5]");
  // The quote and the tab come out as escapes inside double quotes, so each list stays on one
  // line.
  EXPECT_EQ(yamlStringList({"a\"b", "tab\there"}), "[\"a\\\"b\", \"tab\\there\"]");
  // Only members that are set produce a line: with no format and no ccBit, neither key is written.
  EXPECT_EQ(regulationLines({.kind = "bits", .command = "S?", .cvBit = 8}),
            (std::vector<std::string>{"regulation_mode:", "  command: \"S?\"", "  cv_bit: 8"}));
}

}  // namespace
}  // namespace korvel::editor
