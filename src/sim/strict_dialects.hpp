#pragma once
// The command sets of the instrument families the shipped profiles are made
// for, as the real instruments speak them: every command of the profile plus
// the usual other spellings of that family. A dialect is data; what each
// operation does on the simulated supply is the strict instrument's.
#include <string_view>
#include <vector>

#include "profile/scpi_config.hpp"

namespace korvel::sim::strict {

enum class Op {
  SelectNumber,       // INSTrument:NSELect 2
  QuerySelectNumber,  // → 2
  SelectName,         // INSTrument:SELect OUT2 / CH2
  QuerySelectName,    // → OUTP2 / CH2
  SetVoltage,
  QueryVoltage,  // optional MIN|MAX|DEF
  SetCurrent,
  QueryCurrent,
  SetOVP,
  QueryOVP,
  SetOCP,
  QueryOCP,
  OVPState,
  QueryOVPState,
  OCPState,
  QueryOCPState,
  OVPMode,  // MEASured | PROTected
  QueryOVPMode,
  OVPLevelOrState,  // a number sets the level, ON/OFF the state
  OCPLevelOrState,
  Output,
  QueryOutput,
  MasterOutput,  // OFF switches every output off; ON leaves them as they are
  QueryMasterOutput,
  Track,  // independent (0), series (1) or parallel (2) channels
  MeasureVoltage,
  MeasureCurrent,
  MeasurePower,
  NoTrip,    // a protection trip query: this supply never trips
  Accept,    // understood, nothing to simulate (remote/local, clear)
  Register,  // a status register, laid out as Reg says
};

// Where an operation's channel comes from.
enum class Addr {
  Selected,       // the selected channel
  Suffix,         // the header's numeric suffix (CH2:VOLT, ISUMmary2), else the selected one
  NameFirst,      // a channel name as the first parameter: OUTPut CH1,ON
  NameLast,       // an optional channel name after the parameters: MEAS:VOLT? CH2
  NameLastOrAll,  // the same, or ALL for every channel
  List,           // an optional channel list after the parameters: VOLT 5,(@1,2)
};

enum class Reg {
  Zero,                // nothing this supply simulates sets a bit
  RsInstrument,        // bit 0 CC, bit 1 CV of the channel, when on
  KeithleyInstrument,  // bit 0 CV, bit 1 CC of the channel, when on
  KeysightOperation,   // bit 8 CV, bit 10 CC of the channel, when on
  SiglentSystem,       // CC of CH1/CH2 (bits 0, 1), tracking (2-3), outputs (4, 5); hex
};

struct Entry {
  std::string_view pattern;
  Op op;
  Addr addr = Addr::Selected;
  Reg reg = Reg::Zero;
};

enum class Numbers {
  Fixed,       // 5.000 V, 0.5000 A
  Scientific,  // +5.00000000E+00
};

struct Dialect {
  std::string_view family;
  std::string_view profile;   // the shipped profile file it is made for
  std::string_view identity;  // the default *IDN? reply, in the real instrument's form
  // Channel names: these prefixes (longest first) and the number.
  std::vector<std::string_view> channelWords;
  std::string_view channelReply;  // the prefix the name query answers with
  Numbers numbers = Numbers::Fixed;
  std::vector<Entry> commands;
};

const std::vector<Dialect>& dialects();
// The dialect of the shipped profile of that file name (any case), else of
// the first family whose identity the profile's idn_match accepts, else the
// generic SCPI supply.
const Dialect& dialectFor(const SCPIConfig& profile, std::string_view fileName);

}  // namespace korvel::sim::strict
