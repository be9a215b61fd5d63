// Checking and compiling setup texts: file-level errors with their line,
// validation errors and warnings, unknown keys, the summary and what the
// compiled setup holds.
#include "setup/setup_check.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "setup/setup_fixture.hpp"

namespace korvel {
namespace {

using test::SetupBench;
using Texts = std::vector<std::string>;

// Compiles setup texts through SetupBench and examines both halves of the result: the SetupCheck
// report and the compiled setup, which exists only when there are no errors. Problems that make a
// text unreadable as a setup go into Error with a line and end the check; problems with its values
// are collected in Errors, while Warnings and Unknown do not block. Later tests cover how the
// voltage bound and the automatic OVP are derived, and the report as JSON and in another language.
TEST(SetupCheck, FileLevelErrorsNameTheirLineAndStopTheCheck) {
  const struct {
    const char* what;
    std::string text;
    int line;
    // List positions in these paths count from 0, so the second entry of power_off is
    // power_off[1]; the sequence messages in Errors count from 1.
    std::string mentions;  // part of the error text
  } cases[] = {
      {"syntax", "name: x\nchannels:\n  1: { label: VDD\n\npower_on: [VDD]\n", 0, ""},
      {"not a mapping", "just some words\n", 1, "as a mapping"},
      {"a list at the top", "- 1\n- 2\n", 1, "as a mapping"},
      {"text for a voltage", "name: x\nchannels:\n  1:\n    voltage: high\n", 4,
       "channels.1.voltage"},
      {"quoted number", "channels:\n  2: { current: \"0.5\" }\n", 2, "channels.2.current"},
      {"text margin", "\n\novp_margin: ten\n", 3, "ovp_margin"},
      {"channel key not a number", "channels:\n  CH1: { voltage: 1 }\n", 2, "channels.CH1"},
      {"channels as a list", "channels:\n  - 1\n  - 2\n", 2, "channels"},
      {"channel written twice", "channels:\n  1: {}\n  01: {}\n", 3, "channels.01"},
      {"sequence as a mapping", "power_on:\n  first: VDD\n", 2, "power_on"},
      {"sequence entry a list", "power_off:\n  - VDD\n  - [CH1, CH2]\n", 3, "power_off[1]"},
      {"recipients a text", "mail:\n  recipients: a@b.de\n", 2, "mail.recipients"},
      {"hours a list", "logging:\n  hours: [1]\n", 2, "logging.hours"},
      {"label a mapping", "channels:\n  1:\n    label: { a: 1 }\n", 3, "channels.1.label"},
  };
  // One bench serves all the cases, so a report must not carry anything over from the text before
  // it.
  SetupBench bench;
  for (const auto& c : cases) {
    const SetupCompilation result = bench.compile(c.text);
    const SetupCheck& check = result.Check;
    EXPECT_FALSE(check.OK) << c.what;
    EXPECT_FALSE(result.Setup) << c.what;
    EXPECT_FALSE(check.Error.empty()) << c.what;
    if (c.line > 0) {
      EXPECT_EQ(check.Line, c.line) << c.what << ": " << check.Error;
    } else {
      EXPECT_GE(check.Line, 3) << c.what << ": " << check.Error;
    }
    // An empty text is found at position 0, so the syntax case passes here whatever the parser
    // says.
    EXPECT_NE(check.Error.find(c.mentions), std::string::npos) << c.what << ": " << check.Error;
    // The parser's own prefix must not reach the user.
    EXPECT_EQ(check.Error.find("yaml: "), std::string::npos) << check.Error;
    // A file-level error stops the check before any value is looked at, so the list of validation
    // errors and the summary stay empty.
    EXPECT_TRUE(check.Errors.empty()) << c.what;
    EXPECT_TRUE(check.Summary.Channels.empty()) << c.what;
  }
}

TEST(SetupCheck, BlankTextIsEmptyButKeepsItsDescription) {
  SetupBench bench;
  for (const std::string text : {"", "  \n\t\n"}) {
    const SetupCheck check = bench.compile(text).Check;
    EXPECT_FALSE(check.OK);
    EXPECT_EQ(check.Error, "The file is empty.");
    EXPECT_EQ(check.Line, 0);
  }
  // A file of comments only is a setup without keys: valid, described.
  const SetupCheck comments = bench.compile("# Board A\n# rev 2\n").Check;
  EXPECT_TRUE(comments.OK) << comments.Error;
  EXPECT_EQ(comments.Description, "Board A\nrev 2");
  // Without a name key the name comes from the file name, which the bench supplies when the test
  // gives none.
  EXPECT_EQ(comments.Name, "board");
}

TEST(SetupCheck, ValidationErrorsAndWarnings) {
  // Limits come from the connected device and from the channel: channel 4 allows only 6 V, while
  // channel 1 goes up to 32.05 V. For 40 V the automatic bound would be 44 V and is cut to 32.05
  // V, so the same value breaks both the device limit and the bound and gives two errors.
  const struct {
    const char* what;
    std::string text;
    // Messages follow the channel number, not the order in the text: channel 5 is written first
    // but reported last. Within a channel each faulty value has its own message, and a value that
    // is not a number is reported like a negative one.
    Texts errors;
    // A warning can accompany an error about the same value: an OVP of 3 V under a voltage of 3.3
    // V breaks the bound and would also trip the output. A device name gives no warning if it
    // matches part of the connected device's name, in any case, or its *IDN? reply.
    Texts warnings;
  } cases[] = {
      {"channel the device lacks; the others are still checked",
       "channels:\n  5: { voltage: 1 }\n  0: {}\n  1: { current: 11 }\n",
       {"CH0: the device has only 4 channels.",
        "CH1: current 11 A exceeds the device limit of 10.01 A.",
        "CH5: the device has only 4 channels."},
       {}},
      {"voltage above the device (the automatic bound is cut to the device's)",
       "channels:\n  1: { voltage: 40 }\n",
       {"CH1: voltage 40 V exceeds the device limit of 32.05 V.",
        "CH1: voltage 40 V exceeds the limit 32.05 V (max_voltage or ovp)."},
       {}},
      {"the channel's own device limit",
       "channels:\n  4: { voltage: 5, max_voltage: 6.5, max_current: 10.5 }\n",
       {"CH4: max_voltage 6.5 V exceeds the device limit of 6 V.",
        "CH4: max_current 10.5 A exceeds the device limit of 10.01 A."},
       {}},
      {"negative and not-a-number values",
       "channels:\n  2: { voltage: -1, ocp: .nan, ovp: -.inf }\n",
       {"CH2: voltage must not be negative.", "CH2: ovp must not be negative.",
        "CH2: ocp must not be negative."},
       {"CH2: OVP is not above the voltage – the output would trip when switched on."}},
      {"margin above 100",
       "ovp_margin: 150\n",
       {"ovp_margin must be between 0 and 100 (percent)."},
       {}},
      {"margin below 0",
       "ovp_margin: -5\n",
       {"ovp_margin must be between 0 and 100 (percent)."},
       {}},
      {"invalid labels",
       "channels:\n  1: { label: \"0123456789012345678901234\" }\n  2: { label: \"a\\tb\" }\n",
       {"CH1: invalid label (at most 24 characters).",
        "CH2: invalid label (at most 24 characters)."},
       {}},
      {"OVP below the voltage is the bound",
       "channels:\n  1: { voltage: 3.3, ovp: 3.0 }\n",
       {"CH1: voltage 3.3 V exceeds the limit 3 V (max_voltage or ovp)."},
       {"CH1: OVP is not above the voltage – the output would trip when switched on."}},
      {"current above max_current",
       "channels:\n  3: { current: 2, max_current: 1.5 }\n",
       {"CH3: current 2 A exceeds max_current 1.5 A."},
       {}},
      {"a channel twice in a sequence",
       "channels:\n  1: { label: VDD }\npower_on: [VDD, CH1]\n",
       {},
       {"power_on[2] \"CH1\": CH1 appears more than once in the sequence."}},
      {"unknown names in sequences",
       "channels:\n  1: { label: VDD }\npower_on: [VDDX, CH9]\npower_off: [ch 0]\n",
       {"power_on[1] \"VDDX\": neither a label nor a channel (CH1, CH2 …) – typo?",
        "power_on[2] \"CH9\": the device has no such channel.",
        "power_off[1] \"ch 0\": the device has no such channel."},
       {"power_on does not name CH1 – these channels are switched last.",
        "power_off does not name CH1 – these channels are switched last."}},
      {"recipients",
       "mail:\n  recipients: [\" lab@example.com \", \"a@b\", \"x y@example.com\"]\n",
       {"Invalid e-mail address: a@b", "Invalid e-mail address: x y@example.com"},
       {}},
      {"hours", "logging:\n  hours: 100001\n", {"logging.hours must be between 0 and 100000."}, {}},
      {"another device",
       "device: Keysight E36312A\n",
       {},
       {"The profile is for “Keysight E36312A”, connected is “HAMEG HMP4040”."}},
      {"the device named in any case", "device: hmp4040\n", {}, {}},
      {"the device named by its *IDN? reply", "device: \" hw50020001 \"\n", {}, {}},
  };
  SetupBench bench;
  for (const auto& c : cases) {
    const SetupCompilation result = bench.compile(c.text);
    const SetupCheck& check = result.Check;
    // These texts are all readable as setups, so the file-level error stays empty however many
    // values are wrong.
    EXPECT_EQ(check.Error, "") << c.what;
    EXPECT_EQ(check.Errors, c.errors) << c.what;
    EXPECT_EQ(check.Warnings, c.warnings) << c.what;
    // Only errors decide: a text with nothing but warnings is OK and yields a setup.
    EXPECT_EQ(check.OK, c.errors.empty()) << c.what;
    EXPECT_EQ(result.Setup.has_value(), c.errors.empty()) << c.what;
  }
}

TEST(SetupCheck, UnknownKeysAreListedSortedAndDoNotBlock) {
  SetupBench bench;
  const SetupCheck check = bench
                               .compile(
                                   "colour: red\n"
                                   "channels:\n"
                                   "  1: { lable: VDD, voltage: 1.2 }\n"
                                   "mail: { cc: [a@b.de] }\n"
                                   "logging: { hourz: 3 }\n")
                               .Check;
  EXPECT_TRUE(check.OK);
  // Keys are given with their full dotted path and sorted as text, so channels.1.lable comes
  // before colour although colour stands first in the file.
  EXPECT_EQ(check.Unknown, (Texts{"channels.1.lable", "colour", "logging.hourz", "mail.cc"}));
}

TEST(SetupCheck, NameIsTheKeyOrTheFileNameWithoutExtension) {
  SetupBench bench;
  EXPECT_EQ(bench.compile("name: \"  Board A \"\n").Check.Name, "Board A");
  // A name of blanks counts as missing. The fallback drops the folder and the extension but keeps
  // the blank inside the name.
  EXPECT_EQ(bench.compile("name: \"  \"\n", "sub/my board.yml").Check.Name, "my board");
  EXPECT_EQ(bench.compile("device: x\n", "").Check.Name, "");  // checked text without a file
}

TEST(SetupCheck, VoltageBoundAndAutomaticOVP) {
  const struct {
    const char* what;
    std::string channel;
    // When the device profile cannot set OVP, the margin still bounds the setpoints, but there is
    // no level to program and none to show in the summary.
    bool profileSetsOVP;
    std::string summaryOVP, maxV;
    // Voltage bound, current bound and the key the voltage bound came from. A 0 stands for no
    // bound, as in {0, 1, ""}, where only the current is limited.
    std::optional<chLimit> limit;
    // Filled only when the level was derived from the margin; an explicit ovp leaves it empty.
    std::optional<double> autoOVP;
  } cases[] = {
      {"default margin", "{ voltage: 1.2 }", true, "1.4 V (auto)", "1.4 V",
       chLimit{1.4, 0, "ovp_margin"}, 1.4},
      {"profile cannot set OVP: a bound, nothing to program", "{ voltage: 1.2 }", false, "",
       "1.4 V", chLimit{1.4, 0, "ovp_margin"}, std::nullopt},
      {"explicit OVP is the bound", "{ voltage: 2.5, ovp: 2.75 }", true, "2.75 V", "2.75 V",
       chLimit{2.75, 0, "ovp"}, std::nullopt},
      {"max_voltage before OVP", "{ voltage: 2.5, ovp: 2.75, max_voltage: 2.6 }", true, "2.75 V",
       "2.6 V", chLimit{2.6, 0, "max_voltage"}, std::nullopt},
      {"current bound only", "{ current: 0.5, max_current: 1 }", true, "", "", chLimit{0, 1, ""},
       std::nullopt},
      {"nothing bounded", "{ label: VDD, current: 0.5 }", true, "", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new bench for each case, because the next line may change its profile and that must not
    // leak into the following cases.
    SetupBench bench;
    if (!c.profileSetsOVP) bench.profile.SetOVP = "";
    const SetupCompilation result = bench.compile("channels:\n  2: " + c.channel + "\n");
    ASSERT_TRUE(result.Setup) << c.what << ": " << result.Check.firstError();
    ASSERT_EQ(result.Check.Summary.Channels.size(), 1u);
    const SetupSummaryChannel& row = result.Check.Summary.Channels[0];
    EXPECT_EQ(row.OVP, c.summaryOVP) << c.what;
    EXPECT_EQ(row.MaxV, c.maxV) << c.what;
    const auto limit = result.Setup->Limits.find(2);
    // A channel without an entry in the map becomes nullopt, so "no limit stored" can be compared
    // like any other value.
    EXPECT_EQ(limit == result.Setup->Limits.end() ? std::nullopt : std::optional(limit->second),
              c.limit)
        << c.what;
    const auto autoOVP = result.Setup->AutoOVP.find(2);
    EXPECT_EQ(
        autoOVP == result.Setup->AutoOVP.end() ? std::nullopt : std::optional(autoOVP->second),
        c.autoOVP)
        << c.what;
  }

  SetupBench bench;
  // A margin of 0 switches the automatic level off altogether instead of setting OVP equal to the
  // voltage.
  const auto noMargin = bench.compile("ovp_margin: 0\nchannels:\n  2: { voltage: 1.2 }\n");
  ASSERT_TRUE(noMargin.Setup);
  EXPECT_TRUE(noMargin.Setup->Limits.empty());
  EXPECT_TRUE(noMargin.Setup->AutoOVP.empty());
  // The automatic level never goes above what the channel can do.
  const auto atMax = bench.compile("channels:\n  4: { voltage: 5.9 }\n");
  ASSERT_TRUE(atMax.Setup) << atMax.Check.firstError();
  // 5.9 V plus 10 % is 6.49 V, which would round up to 6.5 V; channel 4 ends at 6 V.
  EXPECT_EQ(atMax.Setup->AutoOVP.at(4), 6);
}

TEST(AutoOVP, RoundsUpToTenthsWithAtLeastATenthOfAVolt) {
  const struct {
    // The margin is added and the result rounded up to a tenth: 3.3 V plus 10 % is 3.63 V and
    // becomes 3.7 V. A small margin still leaves a tenth of a volt, so 0 V gives 0.1 V. In binary,
    // 0.2 + 0.1 lands slightly above 0.3; rounding up without a tolerance would make it 0.4.
    double volts, margin, ovp;
  } cases[] = {{1.2, 10, 1.4},
               {2.5, 10, 2.8},
               {0.6, 10, 0.7},
               {5.0, 10, 5.5},
               {3.3, 10, 3.7},
               {0.5, 10, 0.6},
               {12, 25, 15},
               {1.8, 0.5, 1.9},
               {0, 10, 0.1},
               {1, 100, 2},
               {0.7, 10, 0.8},
               // already on a tenth, up to rounding noise: stays there
               {0.2, 10, 0.3},
               {1.3, 5, 1.4}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(autoOVP(c.volts, c.margin), c.ovp) << c.volts << " V, " << c.margin << " %";
}

TEST(SetupCheck, CompilesLabelsSequencesAndSummary) {
  SetupBench bench;
  const SetupCompilation result = bench.compile(
      "# DDR4 board\n"
      "# -----------\n"
      "#\n"
      "# nominal rails\n"
      "name: DDR4\n"
      "device: HMP4040\n"
      "channels:\n"
      "  1: { label: VPP, voltage: 2.5, current: 0.5, ovp: 2.75 }\n"
      "  2: { label: VDD, voltage: 1.2, current: 2, ocp: 2.2 }\n"
      "  3: { label: VDD, voltage: 1.2, current: 2 }\n"
      "power_on: [VPP, wait 20 ms, VDD]\n"
      "power_off: []\n"
      "mail: { recipients: [lab@example.com], subject: DDR4 }\n"
      "logging: { hours: 24 }\n",
      "ddr4.yaml");
  ASSERT_TRUE(result.Setup) << result.Check.firstError();
  const activeSetup& s = *result.Setup;
  EXPECT_EQ(s.File, "ddr4.yaml");
  EXPECT_EQ(s.Name, "DDR4");
  EXPECT_EQ(s.Description, "DDR4 board\n\nnominal rails");
  EXPECT_EQ(s.Labels, (std::map<int, std::string>{{1, "VPP"}, {2, "VDD"}, {3, "VDD"}}));
  // The label VDD is on channels 2 and 3, so one entry switches both in a single step, and the 20
  // ms stay with the VPP step before it.
  EXPECT_EQ(s.On, (std::vector<seqStep>{{{1}, 20, "VPP"}, {{2, 3}, 0, "VDD"}}));
  // An empty power_off takes every channel of the device, including channel 4, which this setup
  // does not mention.
  EXPECT_EQ(s.Off, (std::vector<seqStep>{{{1, 2, 3, 4}, 0, "(rest)"}}));
  EXPECT_EQ(s.Def.Mail.Subject, "DDR4");
  // Channel 1 is absent because it has an ovp of its own.
  EXPECT_EQ(s.AutoOVP, (std::map<int, double>{{2, 1.4}, {3, 1.4}}));

  const nlohmann::json summary = result.Check.Summary;
  EXPECT_EQ(summary["powerOn"], "VPP (CH1) → 20 ms → VDD (CH2+CH3)");
  // The preview stays empty for a sequence the text does not spell out, although Off holds a
  // "(rest)" step.
  EXPECT_EQ(summary["powerOff"], "");
  EXPECT_EQ(summary["recipients"], nlohmann::json({"lab@example.com"}));
  EXPECT_EQ(summary["hours"], 24);
  EXPECT_EQ(summary["device"], "HMP4040");
  // Index 1 is channel 2. Voltage and current appear twice, as text with a unit and as plain
  // numbers. The object is compared whole, so an additional key would fail here as well.
  EXPECT_EQ(summary["channels"][1], nlohmann::json({{"channel", 2},
                                                    {"label", "VDD"},
                                                    {"voltage", "1.2 V"},
                                                    {"current", "2 A"},
                                                    {"ovp", "1.4 V (auto)"},
                                                    {"ocp", "2.2 A"},
                                                    {"maxV", "1.4 V"},
                                                    {"voltageNum", 1.2},
                                                    {"currentNum", 2}}));
  const nlohmann::json check = result.Check;
  EXPECT_EQ(check["ok"], true);
  EXPECT_EQ(check["line"], 0);
  // These keys must be there even when their values are empty, as most of them are for this text.
  for (const char* key : {"error", "errors", "warnings", "unknown", "name", "description"})
    EXPECT_TRUE(check.contains(key)) << key;
}

TEST(SetupCheck, TheReportFollowsTheLanguage) {
  SetupBench bench;
  bench.tr = NewTranslator("de");
  const SetupCheck check = bench.compile("ovp_margin: 101\n").Check;
  ASSERT_EQ(check.Errors.size(), 1u);
  // Makes sure the two languages really differ for this message; otherwise the next comparison
  // could pass with English text.
  EXPECT_NE(check.Errors[0], NewTranslator("en").Tr("setup.err.margin"));
  EXPECT_EQ(check.Errors[0], bench.tr.Tr("setup.err.margin"));
}

}  // namespace
}  // namespace korvel
