/*
 * Converts the settings records to JSON and reads the form back from it. One table, eachField,
 * pairs each key with its member and serves both directions: to_json writes through it, from_json
 * passes each pair to the read overload for the member's type. Reading is strict, since a missing
 * key or a wrong type throws through refuse and nothing is defaulted. The other records have a
 * writer only.
 */
#include "settings/settings_records.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace korvel {
namespace {

using nlohmann::json;

// A JSON type error: the argument reader names the argument in front of it.
[[noreturn]] void refuse(const json& j, const std::string& text) {
  throw json::type_error::create(302, text, &j);
}

// Returns a reference into j, valid as long as j is. A key the table does not name is ignored,
// because nobody asks for it.
const json& field(const json& j, const char* key) {
  if (!j.is_object()) refuse(j, "expected a record");
  const auto found = j.find(key);
  if (found == j.end()) refuse(j, std::string(key) + " is missing");
  // refuse does not return, so found cannot be the end iterator here.
  return *found;
}

[[noreturn]] void wrongType(const json& j, const char* key, const char* expected) {
  refuse(j, std::string(key) + ": expected " + expected);
}

void read(const json& j, const char* key, bool& out) {
  const json& v = field(j, key);
  // No conversion takes place: 1 and "true" are both refused.
  if (!v.is_boolean()) wrongType(v, key, "a boolean");
  out = v.get<bool>();
}

void read(const json& j, const char* key, int& out) {
  const json& v = field(j, key);
  // A number written as 5.0 is stored as floating point and is refused too.
  if (!v.is_number_integer()) wrongType(v, key, "a whole number");
  constexpr auto low = std::numeric_limits<int>::min();
  constexpr auto high = std::numeric_limits<int>::max();
  // The library keeps large positive numbers unsigned. Read as signed, 18446744073709551615 would
  // become -1 and pass, so each kind is compared in its own type; 2147483647 is the highest value
  // accepted.
  const bool fits = v.is_number_unsigned()
                        ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(high)
                        : v.get<std::int64_t>() >= low && v.get<std::int64_t>() <= high;
  if (!fits) wrongType(v, key, "a whole number in range");
  // get converts without a range check, so the test has to come first.
  out = v.get<int>();
}

void read(const json& j, const char* key, double& out) {
  const json& v = field(j, key);
  // Whole numbers are welcome here: 2 is read as 2.0.
  if (!v.is_number()) wrongType(v, key, "a number");
  out = v.get<double>();
}

void read(const json& j, const char* key, std::string& out) {
  const json& v = field(j, key);
  if (!v.is_string()) wrongType(v, key, "a text");
  out = v.get<std::string>();
}

void read(const json& j, const char* key, std::vector<std::string>& out) {
  const json& v = field(j, key);
  if (!v.is_array()) wrongType(v, key, "a list of texts");
  // Replaces what the record held instead of adding to it. If a later item is no text, the list is
  // left partly filled when the error is thrown.
  out.clear();
  for (const json& item : v) {
    if (!item.is_string()) wrongType(item, key, "a list of texts");
    out.push_back(item.get<std::string>());
  }
}

// One table of the form's keys, read and written alike.
template <class Visit>
void eachField(Settings& s, Visit&& visit) {
  // The member's type picks the read overload at compile time, so a member of a new type needs one
  // of its own. A member without a line here is neither sent nor read.
  visit("demo", s.Demo);
  visit("interface", s.Interface);
  visit("profile", s.Profile);
  visit("channels", s.Channels);
  visit("timeoutMs", s.TimeoutMs);
  visit("updateIntervalSec", s.UpdateIntervalSec);
  visit("language", s.Language);
  visit("nickname", s.Nickname);
  visit("dbRetentionMonths", s.DBRetentionMonths);
  visit("ip", s.IP);
  visit("port", s.Port);
  visit("comPort", s.COMPort);
  visit("baudRate", s.BaudRate);
  visit("dataBits", s.DataBits);
  visit("stopBits", s.StopBits);
  visit("parity", s.Parity);
  visit("usbVid", s.USBVID);
  visit("usbPid", s.USBPID);
  visit("usbSerial", s.USBSerial);
  visit("usbPort", s.USBPort);
  visit("usbBaudRate", s.USBBaudRate);
  visit("smtpServer", s.SMTPServer);
  visit("smtpPort", s.SMTPPort);
  visit("smtpSender", s.SMTPSender);
  visit("smtpRecipients", s.SMTPRecipients);
  visit("smtpPasswordEnv", s.SMTPPasswordEnv);
  visit("logDefaultHours", s.LogDefaultHours);
  visit("logEmailAtEnd", s.LogEmailAtEnd);
  visit("logOutputsOff", s.LogOutputsOff);
  visit("railLabels", s.RailLabels);
  visit("metricsListen", s.MetricsListen);
  // Both password entries go out as the record holds them; settingsFromConfig leaves them empty
  // and false.
  visit("newPassword", s.NewPassword);
  visit("clearPassword", s.ClearPassword);
}

}  // namespace

void to_json(json& j, const Settings& s) {
  j = json::object();
  // eachField takes a non-const record so that it can also fill one; the copy lets a const form
  // use the same table.
  Settings copy = s;
  eachField(copy, [&](const char* key, const auto& value) { j[key] = value; });
}

void from_json(const json& j, Settings& s) {
  // Fields are filled in table order. When one throws, those before it are already overwritten, so
  // the record must not be used after a failure.
  eachField(s, [&](const char* key, auto& value) { read(j, key, value); });
}

void to_json(json& j, const SettingsInfo& i) {
  // A braced list whose items are all pairs starting with a text becomes a JSON object, not an
  // array. The same rule shapes the records below.
  j = {{"settings", i.Form},
       {"path", i.Path},
       {"loadError", i.LoadError},
       {"profiles", i.Profiles},
       {"ports", i.Ports},
       {"passwordInFile", i.PasswordInFile},
       {"passwordInEnv", i.PasswordInEnv},
       {"passwordProblem", i.PasswordProblem},
       {"activeProfile", i.ActiveProfile},
       {"activeSource", i.ActiveSource},
       {"deviceFolder", i.DeviceFolder},
       {"demoProfile", i.DemoProfile}};
}

void to_json(json& j, const SaveResult& r) {
  j = {{"ok", r.OK},
       {"fields", r.Fields},
       {"message", r.Message},
       {"restartNeeded", r.RestartNeeded},
       {"reconnecting", r.Reconnecting}};
}

void to_json(json& j, const ConnectionTest& t) {
  // The keys are the same for success and failure, so a reader must go by "ok", not by whether
  // "error" is present.
  j = {{"ok", t.OK},
       {"resource", t.Resource},
       {"idn", t.IDN},
       {"profileName", t.ProfileName},
       {"profileFile", t.ProfileFile},
       {"error", t.Error},
       {"errorCode", t.ErrorCode}};
}

void to_json(json& j, const ProfileChoice& c) {
  j = {{"value", c.Value}, {"name", c.Name}, {"path", c.Path}, {"error", c.Error}};
}

void to_json(json& j, const DataInfo& d) {
  j = {{"folder", d.Folder},     {"dbFile", d.DBFile},     {"dbBytes", d.DBBytes},
       {"dbRows", d.DBRows},     {"dbOldest", d.DBOldest}, {"logFolder", d.LogFolder},
       {"logFiles", d.LogFiles}, {"logBytes", d.LogBytes}, {"retentionMonths", d.RetentionMonths}};
}

void to_json(json& j, const PurgeResult& r) {
  j = {{"ok", r.OK}, {"deleted", r.Deleted}, {"message", r.Message}, {"info", r.Info}};
}

}  // namespace korvel
