// The settings form: validation field by field, the normalisation written
// into the configuration, and what counts as a change of the connection.
#include "settings/settings_form.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace korvel {
namespace {

using Fields = std::vector<std::string>;

// A valid starting point for the tests. The address is needed because the default interface checks
// it; the channel labels, active setup and stored password are values the form does not carry and
// applyTo must preserve.
Config running() {
  Config c;
  c.Ethernet.IP = "192.168.0.5";
  c.ChannelLabels = {{2, "VDDQ"}};
  c.ActiveSetup = "board.yaml";
  c.SMTP.Password = "stored";
  // Comes last, filling in what was not set above.
  c.ApplyDefaults();
  return c;
}

// Sends an edit along the path of a real save: configuration to form, edit, back through applyTo,
// then validation. The checks therefore see normalised values, which is why " DE " passes as a
// language. Each call starts from a fresh form, so cases cannot affect one another.
Fields invalidFields(const std::function<void(Settings&)>& edit) {
  Settings form = settingsFromConfig(running());
  edit(form);
  return validateConfig(applyTo(form, running()));
}

TEST(ValidateConfig, NamesEachInvalidFieldAndNothingElse) {
  struct Case {
    const char* what;
    std::function<void(Settings&)> edit;
    Fields expected;
  };
  // The whole list is compared, so a missing field, an extra one or a different order fails the
  // case. An empty list means that the form is accepted.
  const Case cases[] = {
      {"the running configuration", [](Settings&) {}, {}},
      {"interface", [](Settings& s) { s.Interface = "GPIB"; }, {"interface"}},
      {"interface in any case",
       [](Settings& s) {
         // Becomes "USB" before validation. A port is given as well because USB needs a vendor id,
         // product id or port; without one, the case would report usbPort.
         s.Interface = " usb ";
         s.USBPort = "COM4";
       },
       {}},
      {"profile auto in any case", [](Settings& s) { s.Profile = " AUTO "; }, {}},
      {"profile path", [](Settings& s) { s.Profile = "D:\\lab\\my_psu.YML"; }, {}},
      {"profile not yaml", [](Settings& s) { s.Profile = "psu.txt"; }, {"profile"}},
      {"profile extension in a folder name",
       [](Settings& s) { s.Profile = "a.yaml/psu"; },
       {"profile"}},
      {"profile with forbidden characters",
       [](Settings& s) { s.Profile = "a<b>.yaml"; },
       {"profile"}},
      {"profile with a pipe", [](Settings& s) { s.Profile = "a|b.yaml"; }, {"profile"}},
      {"profile with a question mark", [](Settings& s) { s.Profile = "a?.yaml"; }, {"profile"}},
      {"profile with a star", [](Settings& s) { s.Profile = "*.yaml"; }, {"profile"}},
      {"profile with a quote", [](Settings& s) { s.Profile = "a\".yaml"; }, {"profile"}},
      {"profile with a control character",
       [](Settings& s) { s.Profile = "a\tb.yaml"; },
       {"profile"}},
      {"channels", [](Settings& s) { s.Channels = 17; }, {"channels"}},
      {"negative channels", [](Settings& s) { s.Channels = -1; }, {"channels"}},
      {"timeout too short", [](Settings& s) { s.TimeoutMs = 99; }, {"timeoutMs"}},
      {"timeout too long", [](Settings& s) { s.TimeoutMs = 60001; }, {"timeoutMs"}},
      {"interval", [](Settings& s) { s.UpdateIntervalSec = 0; }, {"updateIntervalSec"}},
      {"language", [](Settings& s) { s.Language = "fr"; }, {"language"}},
      {"language in any case", [](Settings& s) { s.Language = " DE "; }, {}},
      {"retention", [](Settings& s) { s.DBRetentionMonths = 601; }, {"dbRetentionMonths"}},
      {"empty ip", [](Settings& s) { s.IP = "  "; }, {"ip"}},
      {"empty ip in demo mode",
       [](Settings& s) {
         // Demo mode needs no instrument, so a missing address is accepted.
         s.IP = "";
         s.Demo = true;
       },
       {}},
      {"empty ip with another interface",
       [](Settings& s) {
         // The address is checked just for the interface in use. The COM port left by the defaults
         // is enough for this one to pass.
         s.IP = "";
         s.Interface = "COM";
       },
       {}},
      {"ip with a port", [](Settings& s) { s.IP = "192.168.0.5:5025"; }, {"ip"}},
      {"ip with a blank", [](Settings& s) { s.IP = "192.168 .0.5"; }, {"ip"}},
      {"ip with a list", [](Settings& s) { s.IP = "10.0.0.1,10.0.0.2"; }, {"ip"}},
      {"ip with a prefix length", [](Settings& s) { s.IP = "10.0.0.0/8"; }, {"ip"}},
      {"bad IPv6 literal", [](Settings& s) { s.IP = "fe80::1::2"; }, {"ip"}},
      {"IPv6 literal", [](Settings& s) { s.IP = "fe80::1"; }, {}},
      {"host name", [](Settings& s) { s.IP = "psu-3.lab.example"; }, {}},
      {"port", [](Settings& s) { s.Port = 0; }, {"port"}},
      {"port is checked in demo mode too",
       [](Settings& s) {
         // One above the highest TCP port. Demo mode excuses a missing address but not a number
         // out of range.
         s.Port = 65536;
         s.Demo = true;
       },
       {"port"}},
      {"com port",
       [](Settings& s) {
         s.Interface = "COM";
         // A blank counts as missing, since the text is trimmed before the check.
         s.COMPort = " ";
       },
       {"comPort"}},
      {"com port in demo mode",
       [](Settings& s) {
         // As with the address, demo mode lifts the need for a port name.
         s.Interface = "COM";
         s.COMPort = "";
         s.Demo = true;
       },
       {}},
      {"baud rate", [](Settings& s) { s.BaudRate = 49; }, {"baudRate"}},
      {"data bits", [](Settings& s) { s.DataBits = 9; }, {"dataBits"}},
      {"stop bits", [](Settings& s) { s.StopBits = "3"; }, {"stopBits"}},
      {"stop bits empty count as 1", [](Settings& s) { s.StopBits = " "; }, {}},
      {"stop bits 1.5", [](Settings& s) { s.StopBits = "1.5"; }, {}},
      {"parity", [](Settings& s) { s.Parity = "both"; }, {"parity"}},
      {"parity in any case", [](Settings& s) { s.Parity = "ODD"; }, {}},
      {"usb without vid, pid or port",
       [](Settings& s) {
         s.Interface = "USB";
         // All three must be blank for the error, which is then reported under usbPort alone.
         s.USBVID = s.USBPID = s.USBPort = " ";
       },
       {"usbPort"}},
      {"usb with a vid only",
       [](Settings& s) {
         s.Interface = "USB";
         // A vendor id is enough to search by, so neither a product id nor a port is required.
         s.USBVID = "0403";
       },
       {}},
      {"usb baud rate", [](Settings& s) { s.USBBaudRate = 4000001; }, {"usbBaudRate"}},
      {"smtp port", [](Settings& s) { s.SMTPPort = 0; }, {"smtpPort"}},
      {"sender", [](Settings& s) { s.SMTPSender = "psu@lab"; }, {"smtpSender"}},
      {"recipients",
       [](Settings& s) {
         // One bad address among good ones rejects the list, and the field is named once.
         s.SMTPRecipients = {"a@lab.example", "b@x@y.example"};
       },
       {"smtpRecipients"}},
      {"empty recipients are dropped",
       [](Settings& s) {
         // The blank entry is removed by applyTo before validation and so is not judged as an
         // address.
         s.SMTPRecipients = {" ", "a@b.example"};
       },
       {}},
      {"hours zero", [](Settings& s) { s.LogDefaultHours = 0; }, {"logDefaultHours"}},
      {"hours too many", [](Settings& s) { s.LogDefaultHours = 100000.5; }, {"logDefaultHours"}},
      {"hours not a number",
       [](Settings& s) { s.LogDefaultHours = std::nan(""); },
       {"logDefaultHours"}},
      {"hours fraction", [](Settings& s) { s.LogDefaultHours = 0.01; }, {}},
      {"variable name", [](Settings& s) { s.SMTPPasswordEnv = "1PW"; }, {"smtpPasswordEnv"}},
      {"variable name with a dash",
       [](Settings& s) { s.SMTPPasswordEnv = "MY-PW"; },
       {"smtpPasswordEnv"}},
      {"variable name", [](Settings& s) { s.SMTPPasswordEnv = "_My_PW2"; }, {}},
      {"label too long",
       [](Settings& s) {
         // One character over the limit of 24. The limit counts characters and not bytes: the
         // umlaut label further down has 24 characters but takes 48 bytes in UTF-8, and it passes.
         s.RailLabels = {"VDD", std::string(25, 'x')};
       },
       {"railLabels"}},
      {"label with a control character",
       [](Settings& s) { s.RailLabels = {"V\x01"}; },
       {"railLabels"}},
      {"label of 24 characters",
       [](Settings& s) { s.RailLabels = {"ÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜ"}; },
       {}},
      {"many at once, in the form's order",
       [](Settings& s) {
         // The edits are made in another order than the expected list, which shows that the result
         // follows the form and not the order of the changes.
         s.RailLabels = {std::string(30, 'x')};
         s.SMTPPasswordEnv = "-";
         s.Port = -1;
         s.Interface = "X";
         s.Channels = 99;
       },
       {"interface", "channels", "port", "smtpPasswordEnv", "railLabels"}},
  };
  // EXPECT_EQ lets the remaining cases run after a failure, and what tells which case it was.
  for (const Case& c : cases) EXPECT_EQ(invalidFields(c.edit), c.expected) << c.what;
}

TEST(MailAddress, OneAtSignAndADottedDomain) {
  // Letters outside ASCII are accepted on both sides of the at sign.
  for (const char* good : {"a@b.c", "first.last+tag@lab.example.org", "ä@ü.de"})
    EXPECT_TRUE(isMailAddress(good)) << good;
  for (const char* bad : {"", "@b.c", "a@", "a@b", "a@.b", "a@b.", "a@@b.c", "a@b@c.d", "a b@c.d",
                          "a@c .d", "a,b@c.d", "a@c;d.e", "[a]@b.c", "a@[1.2.3.4]"})
    EXPECT_FALSE(isMailAddress(bad)) << bad;
}

// Fills the form with untidy input and checks two things: each text reaches the configuration in
// its normal form, and what the form does not carry comes from the second argument.
TEST(ApplyTo, NormalisesAndKeepsWhatTheFormDoesNotCarry) {
  Settings form = settingsFromConfig(running());
  form.Interface = " com ";
  form.Language = " DE ";
  form.Parity = " Even ";
  form.StopBits = "";
  // Only the outer blanks may go; the quotes and the backslash inside have to survive unchanged.
  form.Nickname = "  Bench \"3\" \\ ";
  form.IP = " 10.0.0.9 ";
  form.SMTPRecipients = {" a@b.example ", "", "  "};
  // Blank labels are dropped, and so are repeats that differ just in case. The first spelling
  // wins: "vdd" stays, "VDD" goes, and "VREF" follows.
  form.RailLabels = {" vdd ", "VDD", "", "VREF"};
  form.LogEmailAtEnd = false;
  form.NewPassword = "typed";  // protecting it is the service's job

  const Config c = applyTo(form, running());
  EXPECT_EQ(c.Interface, "COM");
  EXPECT_EQ(c.Language, "de");
  EXPECT_EQ(c.COM.Parity, "even");
  // An empty choice is stored as "1", the same meaning that validation gives it.
  EXPECT_EQ(c.COM.StopBits.value, "1");
  EXPECT_EQ(c.Nickname, "Bench \"3\" \\");
  EXPECT_EQ(c.Ethernet.IP, "10.0.0.9");
  EXPECT_EQ(c.SMTP.Recipients, std::vector<std::string>{"a@b.example"});
  EXPECT_EQ(c.RailLabels, (std::vector<std::string>{"vdd", "VREF"}));
  EXPECT_EQ(c.Logging.EmailAtEnd, false);
  // Not edited above, so this is the value the form was filled with, now written out explicitly.
  EXPECT_EQ(c.Logging.OutputsOffAtEnd, true);
  EXPECT_EQ(c.ChannelLabels, (std::map<int, std::string>{{2, "VDDQ"}}));
  EXPECT_EQ(c.ActiveSetup, "board.yaml");
  // A typed password must not reach the configuration through applyTo, so the stored one is still
  // there.
  EXPECT_EQ(c.SMTP.Password, "stored");

  // NewPassword still holds "typed" here, yet the result is empty: clearing removes the stored
  // password and does not put the typed one in its place.
  form.ClearPassword = true;
  EXPECT_EQ(applyTo(form, running()).SMTP.Password, "");
}

TEST(SettingsFromConfig, FillsTheFormWithoutThePassword) {
  Config c = running();
  // Unset is not the same as empty: without a list the form shows the default labels.
  c.RailLabels.reset();
  // One logging option is explicitly off and the other left as it was. The form must show the
  // first as false and the second as its default, true.
  c.Logging.OutputsOffAtEnd = false;
  // A blank value, as a hand-edited file might hold, is shown as "1".
  c.COM.StopBits.value = " ";
  const Settings s = settingsFromConfig(c);
  EXPECT_EQ(s.RailLabels, defaultRailLabels());
  EXPECT_TRUE(s.LogEmailAtEnd);
  EXPECT_FALSE(s.LogOutputsOff);
  EXPECT_EQ(s.StopBits, "1");
  // running() has a stored password, but the form does not receive it, so it cannot leak into the
  // user interface.
  EXPECT_EQ(s.NewPassword, "");
  EXPECT_FALSE(s.ClearPassword);
  // Reading a form back changes nothing of a configuration with defaults but
  // that the logging options are then written out.
  Config expected = running();
  // The round trip turns the two logging options from unset into explicit values. Everything else
  // must compare equal, so a field that just one of the two conversions handles would show up
  // here.
  expected.Logging.EmailAtEnd = true;
  expected.Logging.OutputsOffAtEnd = true;
  EXPECT_EQ(applyTo(settingsFromConfig(running()), running()), expected);
}

TEST(ConnectionDiffers, DemoOrAnyInterfaceSetting) {
  struct Case {
    const char* what;
    std::function<void(Config&)> change;
    bool differs;
  };
  // The nickname and profile rows expect false: saving them must not count as a change of the
  // connection. The demo row has just one side in demo mode, which does count.
  const Case cases[] = {
      {"nothing", [](Config&) {}, false},
      {"demo", [](Config& c) { c.Demo = true; }, true},
      {"interface", [](Config& c) { c.Interface = "COM"; }, true},
      {"ethernet port", [](Config& c) { c.Ethernet.Port = 5026; }, true},
      {"com parity", [](Config& c) { c.COM.Parity = "odd"; }, true},
      {"usb serial", [](Config& c) { c.USB.Serial = "X1"; }, true},
      {"nickname", [](Config& c) { c.Nickname = "other"; }, false},
      {"profile", [](Config& c) { c.SCPIConfigFile = "x.yaml"; }, false},
  };
  for (const Case& c : cases) {
    // Starts afresh for each row, so a single change separates the two configurations.
    Config changed = running();
    c.change(changed);
    EXPECT_EQ(connectionDiffers(running(), changed), c.differs) << c.what;
  }
  // Both in demo mode: the interface settings are not used.
  Config a = running(), b = running();
  // With demo mode on both sides, the different interface set below must not count, although the
  // same change does in the table above.
  a.Demo = b.Demo = true;
  b.Interface = "USB";
  EXPECT_FALSE(connectionDiffers(a, b));
}

}  // namespace
}  // namespace korvel
