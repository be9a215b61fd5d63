// The patcher's promises (read back as the form, untouched lines kept, a
// second application changes nothing) for every field edit of every shipped
// profile and of deliberately odd files; fields written where lines cannot be
// changed safely are refused instead.
#include "editor/patch_properties.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "platform/embedded.hpp"

namespace korvel::editor {
namespace {

// An edit paired with the name a refusal must report for it, in the spelling of Refusal::field:
// "cmd." plus the key for a command, "reg.kind" for a change of the whole indicator.
struct Edit {
  std::string field;  // the form field it changes ("" for several)
  std::function<void(ProfileForm&)> apply;
};

// Steps to the word after current, from the last back to the first; a word not in the list gives
// the first one. With distinct words the result differs from current, so the edit is a real
// change: "none" gives "", and "" gives "inline". The list must not be empty, because front() is
// called on it.
std::string nextOf(const std::vector<std::string>& words, const std::string& current) {
  const auto it = std::ranges::find(words, current);
  return it == words.end() || it + 1 == words.end() ? words.front() : *(it + 1);
}

// Edits build on the current value where they can, so that they change something in any profile:
// channels goes from 2 to 3 and from 16 back to 1, staying within 1 to 16. Others set a fixed
// value or clear a field and may change nothing in a given file; checkEveryEdit allows for that.
std::vector<Edit> fieldEdits() {
  std::vector<Edit> edits = {
      {"name", [](ProfileForm& f) { f.name += " (copy)"; }},
      {"name", [](ProfileForm& f) { f.name.clear(); }},
      {"idnMatch", [](ProfileForm& f) { f.idnMatch = "(?i)acme.*,PS\\d+ # not a comment"; }},
      {"channels", [](ProfileForm& f) { f.channels = f.channels % 16 + 1; }},
      {"channelMode",
       [](ProfileForm& f) {
         f.channelMode = nextOf({"inline", "select", "none", ""}, f.channelMode);
       }},
      {"channelNames",
       [](ProfileForm& f) {
         // A plain #3 would start a YAML comment inside the list, so the names only read back if
         // they are quoted.
         f.channelNames = {"OUT 1", "O'2", "#3"};
       }},
      {"channelNames", [](ProfileForm& f) { f.channelNames.clear(); }},
      {"commandDelayMs", [](ProfileForm& f) { f.commandDelayMs += 7; }},
      {"selectDelayMs", [](ProfileForm& f) { f.selectDelayMs = f.selectDelayMs ? 0 : 25; }},
      {"statusFormat",
       [](ProfileForm& f) {
         f.statusFormat = nextOf({"hex", "dec", "auto", ""}, f.statusFormat);
       }},
      {"maxVoltage", [](ProfileForm& f) { f.maxVoltage += 1.25; }},
      {"maxCurrent", [](ProfileForm& f) { f.maxCurrent = f.maxCurrent ? 0 : 0.1; }},
      {"channelMaxVoltage",
       [](ProfileForm& f) {
         // If the zero were left out, 3 would move from third to second place and the form read
         // back would differ.
         f.channelMaxVoltage = {10.5, 0, 3};
       }},
      {"channelMaxCurrent", [](ProfileForm& f) { f.channelMaxCurrent.push_back(1.5); }},
      {"initCommands",
       [](ProfileForm& f) {
         // Unquoted, *CLS would be a YAML alias to an anchor that does not exist.
         f.initCommands = {"*CLS", "SYST:REM"};
       }},
      {"initCommands", [](ProfileForm& f) { f.initCommands.clear(); }},
      {"reg.kind", [](ProfileForm& f) { f.regulation = {.kind = "none"}; }},
      {"reg.kind", [](ProfileForm& f) { f.regulation = {.kind = "setpoints"}; }},
      {"reg.kind",
       [](ProfileForm& f) { f.regulation = {.kind = "text", .command = "MODE? {ch}"}; }},
      {"reg.kind",
       [](ProfileForm& f) {
         // 62 is the top of the bit range; 63 fails validation.
         f.regulation = {
             .kind = "bits", .command = "STAT?", .format = "hex", .ccBit = 3, .cvBit = 62};
       }},
      {"reg.kind",
       [](ProfileForm& f) {
         // Channel 3 stands before channel 1 here, while normalisation sorts by channel, so the
         // result has to be compared with the normalised form ("1:0, 3:2").
         f.regulation = {
             .kind = "channel_bits", .command = "SYST:STAT?", .channelCcBits = "3:2, 1:0"};
       }},
  };
  // The new text contains the key itself, so no two commands become equal, and its quotes and hash
  // must survive the writing. The second edit clears the same command.
  for (std::string_view key : kCommandKeys) {
    const std::string k(key);
    // k is captured by value, so each edit keeps its own key after the loop has moved on.
    edits.push_back({"cmd." + k, [k](ProfileForm& f) { f.commands[k] = k + ":NEW {ch} '#'?"; }});
    edits.push_back({"cmd." + k, [k](ProfileForm& f) { f.commands[k] = ""; }});
  }
  return edits;
}

// Every edit above that can go together, at once.
Edit allAtOnce() {
  // The edits run in list order and later ones win: the name is extended and then cleared, the
  // channel names end up empty, the indicator ends as channel_bits and every command as "".
  return {"", [](ProfileForm& f) {
            for (const Edit& e : fieldEdits()) e.apply(f);
          }};
}

// A text that does not parse fails the test but still yields an empty form, so the caller runs on.
// The error is read only when the check fails, which is when there is one.
ProfileForm formOf(std::string_view text) {
  auto parsed = ParseSCPIConfig(text, "test");
  EXPECT_TRUE(parsed.has_value()) << parsed.error().text();
  return parsed ? formFromConfig(*parsed) : ProfileForm{};
}

// Applies every edit to text: each must keep the promises, unless its field
// is one of refused, which must be refused by name.
void checkEveryEdit(const std::string& text, const std::set<std::string>& refused = {}) {
  std::vector<Edit> edits = fieldEdits();
  edits.push_back(allAtOnce());
  for (const Edit& edit : edits) {
    SCOPED_TRACE("edit of " + (edit.field.empty() ? std::string("every field") : edit.field));
    // Each edit starts from a fresh form of the original text, so edits do not build up.
    ProfileForm form = formOf(text);
    edit.apply(form);
    const FormPatch p = applyForm(text, form);
    // An edit that normalisation turns into nothing needs no line changed, so it must succeed even
    // for a refused field, such as clearing the channel names of a flow-style device block that
    // has none.
    const bool changes = !formDiff(normalized(form), formOf(text)).empty();
    if (refused.contains(edit.field) && changes) {
      // A failure here leaves this function, which keeps the next line from reading an absent
      // refusal.
      ASSERT_TRUE(p.refusal.has_value()) << p.error;
      EXPECT_EQ(p.refusal->field, edit.field);
      continue;
    }
    // The combined edit can meet several refused fields; which one is named is left open, as long
    // as it is one of them.
    if (edit.field.empty() && p.refusal) {
      EXPECT_TRUE(refused.contains(p.refusal->field)) << p.error;
      continue;
    }
    ASSERT_TRUE(p.ok()) << p.error;
    // The result is empty when no promise is broken; otherwise its text shows up in the failure
    // message.
    EXPECT_EQ(test::patchViolation(text, form), "");
  }
}

TEST(PatchProperties, HoldForEveryEditOfEveryShippedProfile) {
  const auto shipped = embedded::list("devices/");
  // With an empty list the loop below would pass without checking a single profile.
  ASSERT_GE(shipped.size(), 6u);
  for (std::string_view key : shipped) {
    SCOPED_TRACE(std::string(key));
    // No refused set is passed, so a refusal of any edit of a shipped profile is a failure.
    checkEveryEdit(std::string(*embedded::find(key)));
  }
}

// Values here read differently from how they are written: 3.0e1 is 30 and 'bob''s' is bob's. Their
// lines must still stay as typed while other fields change.
const std::string kOdd =
    "# odd but valid\twith a tab in this comment\n"
    "read_voltage: MEAS:VOLT?   #\ttab after the hash\n"
    "set_voltage: 'VOLT {value}'\t# a tab before the comment\n"
    "device:\n"
    "    # deeper indentation than usual\n"
    "    channel_names: [ \"A # not a comment\" , 'B' ]   # flow list\n"
    "    name: Bob's PSU # plain, with an apostrophe\n"
    "    max_voltage: 3.0e1\n"
    "    init_commands:\n"
    "    - \"*CLS\"        # list at the key's own level\n"
    "    - SYST:REM\n"
    "    idn_match: '(?i)bob''s'\n"
    "read_idn: \"*IDN?\"\n"
    "regulation_mode: {command: \"STAT?\", cc_bit: 2}\n";

// Expects text with bare line feeds; a \r\n already in it would come out as \r\r\n.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(PatchProperties, HoldOnOddlyWrittenFiles) {
  // The device fields that fieldEdits touches. The flow-style case refuses each of them, so a new
  // device edit there needs its name here too.
  const std::set<std::string> deviceFields = {
      "name",         "idnMatch",       "channels",          "channelMode",
      "channelNames", "commandDelayMs", "selectDelayMs",     "statusFormat",
      "maxVoltage",   "maxCurrent",     "channelMaxVoltage", "channelMaxCurrent",
      "initCommands"};
  struct Case {
    std::string_view what;
    std::string text;
    // Fields that must be refused; with an empty set every edit has to go through.
    std::set<std::string> refused;
  };
  // In the anchors case the name is refused because misc_queries refers to it, and max_voltage
  // because its value is defined elsewhere; channels and the commands of the same file can still
  // be edited.
  const Case cases[] = {
      {"comments, tabs, quoting, flow lists, keys out of order", kOdd, {}},
      {"the same with CRLF line breaks", crlf(kOdd), {}},
      {"with a byte order mark", "\xEF\xBB\xBF" + kOdd, {}},
      {"multi-line values",
       "device:\n"
       "  name: \"a long\n"
       "    name on two lines\"\n"
       "  channel_names:\n"
       "    - A\n"
       "    # a comment inside the list\n"
       "    - B\n"
       "\n"
       "  init_commands: [\n"
       "    \"*RST\",\n"
       "    \"*CLS\" ]\n"
       "read_idn: |\n"
       "  *IDN?\n"
       "set_ovp: >-\n"
       "  VOLT:PROT\n"
       "  {value}\n",
       {}},
      {"no device block, commands after the tables",
       "status_commands:\n"
       "  - command: \"STAT?\"\n"
       "    label: \"S\"\n"
       "output_off: \"OUTP OFF\"   # last\n"
       "read_idn: \"*IDN?\"\n",
       {}},
      {"comments only", "# nothing here yet\n", {}},
      {"empty", "", {}},
      {"anchors and aliases",
       "limits: &lim 30\n"
       "device:\n"
       "  name: &n \"Anchored\"\n"
       "  max_voltage: *lim\n"
       "  channels: 2\n"
       "read_idn: \"*IDN?\"\n"
       "misc_queries:\n"
       "  - label: *n\n"
       "    command: \"X?\"\n",
       {"name", "maxVoltage"}},
      {"device block in flow style",
       "device: {name: \"F\", channels: 2}\n"
       "read_idn: \"*IDN?\"\n",
       deviceFields},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    checkEveryEdit(c.text, c.refused);
  }
}

}  // namespace
}  // namespace korvel::editor
