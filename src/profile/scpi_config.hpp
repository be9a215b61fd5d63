#pragma once
// A device profile: how to recognise one instrument by its *IDN? reply, how it
// addresses channels (the dialect), and one command template per operation,
// plus optional register, query and warning tables. Templates may hold the
// placeholders {ch} (channel number), {chname} (channel name) and {value};
// an empty template means the instrument has no such command and the feature
// that needs it is off.
//
// Profiles are never changed in place once in use: a changed profile is a new
// object. Reading one from many threads is safe.
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace re2 {
class RE2;
}

namespace korvel {

// Output states read from one register shared by all channels.
struct OutputStatusDef {
  std::string Command;      // register query, sent without channel formatting
  std::string Format;       // hex, dec or auto; empty = the device's status_format
  std::map<int, int> Bits;  // channel → bit; bit set = output on
};

// Where constant-current / constant-voltage regulation is read.
struct RegulationDef {
  std::string Command;               // query template, may contain {ch}
  std::string Format;                // register format; empty = the device's
  std::optional<int> CCBit;          // bit set = constant current
  std::optional<int> CVBit;          // bit set = constant voltage
  std::map<int, int> ChannelCCBits;  // channel → its CC bit in one shared register
  bool FromSetpoints = false;        // no query: decided from readings and setpoints

  // "CC", "CV", "UR" (unregulated) or "" (unknown, or output off) for a reply
  // of Command on channel ch. Without any bit the reply is read as text
  // (containing CC, CV or UR); otherwise as a register in format (already
  // resolved, e.g. by SCPIConfig::StatusFormat). Bits outside 0…62 count as clear.
  std::string Mode(std::string_view reply, int ch, std::string_view format) const;
};

// One decoded entry of a status register.
struct StatusBitDef {
  int Bit = 0;            // the bit, when Bits is empty
  std::vector<int> Bits;  // several bits; the first listed is the rightmost digit
  std::string Label;
  std::map<std::string, std::string> Values;  // bit text ("0", "1", "01", …) → shown word
};

// A register query shown decoded bit by bit.
struct StatusCmdDef {
  std::string Command;
  std::string Label;
  std::string Format;  // empty = the device's status_format
  int Channel = 0;     // 0 = global
  std::vector<StatusBitDef> Bits;
};

// A plain query shown as it answers.
struct MiscQueryDef {
  std::string Label;  // may hold {ch} / {chname}
  std::string Command;
  int Channel = 0;  // 0 = global
  bool ForEachChannel = false;
};

// A condition evaluated periodically.
struct WarningDef {
  std::string Label;
  std::string Command;
  std::string Condition;  // ">=", "<=", "<>", ">", "<" or "=" followed by a number or word
  std::string Message;
  int IntervalSec = 0;
  bool Email = false;
  std::vector<std::string> Action;  // commands whose replies are added to the mail
  int Channel = 0;
  bool ForEachChannel = false;
  std::optional<int> Bit;  // evaluate this bit of a register reply as 1/0
  std::string Format;      // register format for Bit; empty = the device's
};

// The instrument block.
struct DeviceDef {
  std::string Name;
  std::string IDNMatch;     // regular expression; empty = never matches
  int Channels = 0;         // 0 = not stated
  std::string ChannelMode;  // "inline", "select", "none" or empty, as written
  std::vector<std::string> ChannelNames;
  int CommandDelayMs = 0;
  int SelectDelayMs = 0;
  std::string StatusFormat;  // hex, dec or auto, as written
  std::vector<std::string> BoolTrue;
  std::vector<std::string> BoolFalse;
  double MaxVoltage = 0;  // 0 = no limit
  double MaxCurrent = 0;
  std::vector<double> ChannelMaxVoltage;  // an entry above 0 overrides MaxVoltage
  std::vector<double> ChannelMaxCurrent;
  std::vector<std::string> InitCommands;
};

struct ChannelLimits {
  double maxVoltage = 0;  // 0 = no limit
  double maxCurrent = 0;
};

struct ChannelCount {
  int count = 0;
  std::string message;  // why the configured count was not used; empty when it was
};

namespace profile {
// The compiled idn_match, built on first use and shared by copies of the
// profile, so a pattern is compiled once per profile and not per match.
class PatternCache {
 public:
  PatternCache() = default;
  PatternCache(const PatternCache& other);
  PatternCache& operator=(const PatternCache& other);
  // The compiled form of pattern (check ok() before matching).
  std::shared_ptr<const re2::RE2> get(const std::string& pattern) const;

 private:
  mutable std::mutex mu_;
  mutable std::shared_ptr<const re2::RE2> re_;
};
}  // namespace profile

struct SCPIConfig {
  DeviceDef Device;
  std::string SelectChannel;
  std::string SetVoltage;
  std::string SetCurrent;
  std::string SetOVP;
  std::string SetOCPLevel;
  std::string SetOCPEnable;
  std::string OutputOn;
  std::string OutputOff;
  std::string QueryOutputState;
  std::optional<OutputStatusDef> OutputStateFromStatus;
  std::string ReadIDN;
  std::string ReadVoltage;
  std::string ReadCurrent;
  std::string QueryVoltage;
  std::string QueryCurrent;
  std::string ReadOVP;
  std::string ReadOCPLevel;
  std::optional<RegulationDef> RegulationMode;
  std::vector<StatusCmdDef> StatusCommands;
  std::vector<MiscQueryDef> MiscQueries;
  std::vector<WarningDef> Warnings;
  int SettleMs = 0;
  std::optional<bool> OutputOnBeforeSet;
  double VerifyToleranceV = 0;
  double VerifyToleranceA = 0;
  double VerifyToleranceOVP = 0;
  double VerifyToleranceOCP = 0;
  std::string Source;  // the path the profile was read from, or "built-in default"

  // --- accessors with their defaults ---

  // Per-channel limit when the channel is in the list and above 0, else the
  // device-wide one.
  ChannelLimits Limits(int ch) const;
  // The trimmed channel_names entry, else the number in decimal.
  std::string ChannelName(int ch) const;
  // The dialect: channel_mode trimmed and lower-cased.
  std::string ChannelMode() const;
  // The trimmed device name, else Source.
  std::string DisplayName() const;
  std::chrono::milliseconds Settle() const;          // 100 ms when 0 or below
  std::chrono::milliseconds SelectDelay() const;     // 50 ms when 0 or below
  std::chrono::milliseconds CommandDelayMs() const;  // 0 when negative
  // Normal register format ("auto", "dec", "hex"): the override when it is
  // not blank, else the device's status_format.
  std::string StatusFormat(std::string_view override = {}) const;
  // normalizeBool with this profile's extra true and false words.
  std::string NormalizeBool(std::string_view reply) const;
  bool CanReadOutputState() const;
  bool CanReadMode() const;
  bool TurnsOutputOnBeforeSet() const;
  double ToleranceV() const;    // 0.5 V when 0 or below
  double ToleranceA() const;    // 0.01 A when 0 or below
  double ToleranceOVP() const;  // 1.0 V when 0 or below
  double ToleranceOCP() const;  // 0.01 A when 0 or below

  // --- formatting ---

  // {ch} and then {chname} replaced for the channel; a channel of 0 or below
  // leaves the template unchanged.
  std::string FormatChannelCmd(std::string_view tmpl, int ch) const;
  std::string FormatSelectChannel(int ch) const;
  // FormatChannelCmd, then every {value} replaced by value printed with the
  // given number of decimals (clamped to 0…17).
  std::string FormatCommand(std::string_view tmpl, int ch, int decimals, double value) const;
  std::string FormatToggleCmd(int ch, bool on) const;

  // --- dialect, channels, tables ---

  // True when the channel must be selected before an operation using these
  // templates: select_channel is set, the dialect is neither "inline" nor
  // "none", and no template carries {ch} or {chname} itself.
  bool NeedsSelect(std::initializer_list<std::string_view> templates) const;
  // The channel count in use for a configured count (0 = not configured).
  ChannelCount EffectiveChannels(int configured) const;
  // A copy in which every warning and misc query marked for_each_channel is
  // replaced, in its place, by one entry per channel 1…n.
  SCPIConfig Expanded(int n) const;
  // Problems of the profile, each beginning with the display name and ": ".
  std::vector<std::string> Validate() const;
  // True when idn_match matches anywhere in the reply.
  bool MatchesIDN(std::string_view reply) const;

 private:
  profile::PatternCache idnPattern_;
};

// True when the template is not empty after trimming.
bool HasCommand(std::string_view tmpl);
// True when the template contains {ch} or {chname}.
bool addressesChannel(std::string_view tmpl);

// The generic profile used until another one is applied.
SCPIConfig DefaultSCPIConfig();

// Decodes a profile. Keys the program does not know are skipped; when
// unknownKeys is given, their paths (e.g. "device.idn_mach",
// "warnings[2].comdition") are appended to it in document order. A value of
// the wrong type fails with "<source>: line N: <key path>: …"; an empty
// read_idn becomes "*IDN?". A text beyond yaml::Limits is refused.
[[nodiscard]] Result<SCPIConfig> ParseSCPIConfig(std::string_view bytes, std::string_view source,
                                                 std::vector<std::string>* unknownKeys = nullptr);
// Reads and decodes a profile file; a read error is returned as it is, a file
// beyond yaml::Limits is refused before it is read whole.
[[nodiscard]] Result<SCPIConfig> LoadSCPIConfig(const std::filesystem::path& path);
// Writes the shipped generic profile (config_scpi.yaml) to path, mode 0644.
[[nodiscard]] Status writeDefaultSCPIConfig(const std::filesystem::path& path);

}  // namespace korvel
