#pragma once
// The device profile as the editor's form shows it: the most used fields of a
// profile, read from a parsed profile, normalised so that the page's form and
// the file's compare field by field, and checked before they are written.
#include <array>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/scpi_config.hpp"

namespace korvel::editor {

// The command templates of the form, in the order of its table, of the
// comparison and of insertion into a file.
inline constexpr std::array<std::string_view, 16> kCommandKeys = {
    "read_idn",    "select_channel", "read_voltage",       "read_current",
    "set_voltage", "set_current",    "query_voltage",      "query_current",
    "output_on",   "output_off",     "query_output_state", "set_ovp",
    "read_ovp",    "set_ocp_level",  "read_ocp_level",     "set_ocp_enable"};

// Where the CC/CV indicator comes from: kind "none", "setpoints",
// "channel_bits", "bits" or "text".
struct RegulationForm {
  std::string kind;
  std::string command;
  std::string format;
  std::optional<int> ccBit;
  std::optional<int> cvBit;
  std::string channelCcBits;  // "1:0, 2:1"

  bool operator==(const RegulationForm&) const = default;
};

struct ProfileForm {
  std::string name;
  std::string idnMatch;
  int channels = 0;
  std::string channelMode;
  std::vector<std::string> channelNames;
  int commandDelayMs = 0;
  int selectDelayMs = 0;
  std::string statusFormat;
  double maxVoltage = 0;
  double maxCurrent = 0;
  std::vector<double> channelMaxVoltage;
  std::vector<double> channelMaxCurrent;
  std::vector<std::string> initCommands;
  std::map<std::string, std::string> commands;  // command key → template
  RegulationForm regulation;
};

// The 16 command templates of a profile by their keys.
std::map<std::string, std::string> commandFields(const SCPIConfig& profile);
RegulationForm regulationForm(const std::optional<RegulationDef>& regulation);
// "1:0, 2:1": channel and bit per entry in ascending channel order.
std::string formatChannelBits(const std::map<int, int>& bits);
// Pieces cut at ",", ";" and line breaks, each "channel:bit" or "channel=bit"
// with blanks around the parts; blank pieces skipped, a repeated channel
// keeps its last bit. Nothing when a piece does not read, a channel is below
// 1, a bit above 62, or no entry was read.
std::optional<std::map<int, int>> parseChannelBits(std::string_view text);

// The form of a parsed profile, normalised.
ProfileForm formFromConfig(const SCPIConfig& profile);
// Texts trimmed, words lower-cased, empty list entries dropped, exactly the
// 16 command keys (an empty read_idn is "*IDN?"), and of the indicator only
// what its kind uses.
ProfileForm normalized(ProfileForm form);
// The names of the invalid fields of a normalised form, in the order the
// page marks them ("channels", "cmd.select_channel", "reg.ccBit", …).
std::vector<std::string> validate(const ProfileForm& form);
// The declared names of the fields in which the forms differ ("MaxVoltage",
// "Regulation", …); numbers compare exactly, a NaN equals a NaN.
std::vector<std::string> formDiff(const ProfileForm& a, const ProfileForm& b);

void to_json(nlohmann::json& j, const RegulationForm& form);
void from_json(const nlohmann::json& j, RegulationForm& form);
void to_json(nlohmann::json& j, const ProfileForm& form);
// A field left out keeps its default; a field of the wrong type is refused
// (BadArgument). A list number given as null counts as 0 (not set).
void from_json(const nlohmann::json& j, ProfileForm& form);

}  // namespace korvel::editor
