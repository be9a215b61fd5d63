/*
 * Holds the command tables of the strict simulated instruments and picks the one that fits a
 * profile. Each dialect function returns a complete table: the profile file it belongs to, its
 * identity reply, its number style and its command entries. An entry ties a SCPI header to an
 * operation and, where given, to a way of addressing the channel and a register layout. Shared
 * groups of entries come from small helpers and are joined with the entries a dialect has for
 * itself. In the headers, capitals mark the short form and square brackets mark parts that may be
 * left out.
 */
#include "sim/strict_dialects.hpp"

#include <filesystem>
#include <initializer_list>

#include "base/text.hpp"

namespace korvel::sim::strict {
namespace {

using Entries = std::vector<Entry>;

// Copies the groups one after another in the order given. Nothing is merged or dropped, so a
// header present in two groups would appear twice.
Entries join(std::initializer_list<Entries> parts) {
  Entries all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Selection works by number through NSELect and by name through SELect. As SELect is optional, a
// bare "INST" header belongs to the name form.
Entries selection() {
  return {
      {"INSTrument:NSELect", Op::SelectNumber},
      {"INSTrument:NSELect?", Op::QuerySelectNumber},
      {"INSTrument[:SELect]", Op::SelectName},
      {"INSTrument[:SELect]?", Op::QuerySelectName},
  };
}

// The four setpoint commands are the same wherever this is used; only the addressing differs, so
// the caller passes it in. With the optional parts left out, the first header shrinks to "VOLT".
Entries source(Addr a) {
  return {
      {"[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]", Op::SetVoltage, a},
      {"[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]?", Op::QueryVoltage, a},
      {"[SOURce:]CURRent[:LEVel][:IMMediate][:AMPLitude]", Op::SetCurrent, a},
      {"[SOURce:]CURRent[:LEVel][:IMMediate][:AMPLitude]?", Op::QueryCurrent, a},
  };
}

// power is false for a dialect that has no power query; its header is then missing from the table
// altogether.
Entries measure(Addr a, bool power) {
  Entries e{
      {"MEASure[:SCALar]:VOLTage[:DC]?", Op::MeasureVoltage, a},
      {"MEASure[:SCALar]:CURRent[:DC]?", Op::MeasureCurrent, a},
  };
  if (power) e.push_back({"MEASure[:SCALar]:POWer[:DC]?", Op::MeasurePower, a});
  return e;
}

// These map to Op::Accept, the operation the protection clear commands also use.
Entries remote() {
  return {{"SYSTem:REMote", Op::Accept}, {"SYSTem:LOCal", Op::Accept}};
}

// Setpoints and measurements act on the selected channel. OUTPut:SELect shares its operations with
// OUTPut:STATe, while OUTPut:GENeral is the master switch. The FUSE commands take the place of
// overcurrent protection and offer a state but no level. The questionable register takes its
// channel from the number at the "#" in the header.
Dialect rohdeSchwarz() {
  return {"Rohde & Schwarz / HAMEG",
          "SCPI_HMP4040.yaml",
          "HAMEG,HMP4040,103781,HW50020001/SW2.51",
          {"OUTPUT", "OUTP", "OUT"},
          "OUTP",
          Numbers::Fixed,
          join({selection(),
                source(Addr::Selected),
                {
                    {"[SOURce:]VOLTage:PROTection[:LEVel]", Op::SetOVP},
                    {"[SOURce:]VOLTage:PROTection[:LEVel]?", Op::QueryOVP},
                    {"[SOURce:]VOLTage:PROTection:STATe", Op::OVPState},
                    {"[SOURce:]VOLTage:PROTection:STATe?", Op::QueryOVPState},
                    {"[SOURce:]VOLTage:PROTection:MODE", Op::OVPMode},
                    {"[SOURce:]VOLTage:PROTection:MODE?", Op::QueryOVPMode},
                    {"[SOURce:]VOLTage:PROTection:TRIPped?", Op::NoTrip},
                    {"[SOURce:]VOLTage:PROTection:CLEar", Op::Accept},
                    {"OUTPut[:STATe]", Op::Output},
                    {"OUTPut[:STATe]?", Op::QueryOutput},
                    {"OUTPut:SELect", Op::Output},
                    {"OUTPut:SELect?", Op::QueryOutput},
                    {"OUTPut:GENeral", Op::MasterOutput},
                    {"OUTPut:GENeral?", Op::QueryMasterOutput},
                    {"FUSE[:STATe]", Op::OCPState},
                    {"FUSE[:STATe]?", Op::QueryOCPState},
                    {"FUSE:TRIPed?", Op::NoTrip},
                    {"STATus:QUEStionable:INSTrument:ISUMmary#:CONDition?", Op::Register,
                     Addr::Suffix, Reg::RsInstrument},
                    {"SYSTem:RWLock", Op::Accept},
                    {"SYSTem:MIX", Op::Accept},
                },
                measure(Addr::Selected, true),
                remote()})};
}

// Here the plain OUTPut command is the master switch and a single channel is switched through
// CHANnel:OUTPut, so the meaning of "OUTP ON" differs from the other tables. Setpoints use the
// selected channel, but measurements have their own addressing. The register header is spelled as
// in rohdeSchwarz(), yet it needs its own Reg value because the layout is chosen by that value and
// not by the header.
Dialect keithley() {
  return {"Keithley 2230G",
          "SCPI_KEITHLEY_2230G.yaml",
          "Keithley instruments, 2230G-30-3, 9203117, 1.16-1.04",
          {"CH"},
          "CH",
          Numbers::Fixed,
          join({selection(),
                source(Addr::Selected),
                {
                    {"CHANnel:OUTPut[:STATe]", Op::Output},
                    {"CHANnel:OUTPut[:STATe]?", Op::QueryOutput},
                    {"OUTPut[:STATe]", Op::MasterOutput},
                    {"OUTPut[:STATe]?", Op::QueryMasterOutput},
                    {"STATus:QUEStionable:INSTrument:ISUMmary#:CONDition?", Op::Register,
                     Addr::Suffix, Reg::KeithleyInstrument},
                    {"SYSTem:RWLock", Op::Accept},
                },
                measure(Addr::NameLastOrAll, true),
                remote()})};
}

// Setpoint, protection, output, status and measurement entries all carry Addr::List; a new channel
// command here needs it spelled out as well. This is the one table with scientific number replies.
// Overcurrent protection has a state but no level, and there is no power query.
Dialect keysight() {
  return {
      "Keysight / Agilent DC",
      "SCPI_KEYSIGHT_DC.yaml",
      "Keysight Technologies,E36313A,MY57230112,2.1.0-1.0.4-1.12",
      {"CH"},
      "CH",
      Numbers::Scientific,
      join({selection(),
            source(Addr::List),
            {
                {"[SOURce:]VOLTage:PROTection[:LEVel]", Op::SetOVP, Addr::List},
                {"[SOURce:]VOLTage:PROTection[:LEVel]?", Op::QueryOVP, Addr::List},
                {"[SOURce:]VOLTage:PROTection:TRIPped?", Op::NoTrip, Addr::List},
                {"[SOURce:]VOLTage:PROTection:CLEar", Op::Accept, Addr::List},
                {"[SOURce:]CURRent:PROTection:STATe", Op::OCPState, Addr::List},
                {"[SOURce:]CURRent:PROTection:STATe?", Op::QueryOCPState, Addr::List},
                {"[SOURce:]CURRent:PROTection:TRIPped?", Op::NoTrip, Addr::List},
                {"[SOURce:]CURRent:PROTection:CLEar", Op::Accept, Addr::List},
                {"OUTPut[:STATe]", Op::Output, Addr::List},
                {"OUTPut[:STATe]?", Op::QueryOutput, Addr::List},
                {"STATus:OPERation:CONDition?", Op::Register, Addr::List, Reg::KeysightOperation},
            },
            measure(Addr::List, false),
            remote()})};
}

// There are no selection commands in this table. OUTPut:OVP and OUTPut:OCP accept a level or a
// state in one command, while the VALue and STATe forms below them take just one of the two. The
// short query OUTPut:OVP? shares its operation with the VALue query, so it asks for the level;
// OUTPut:OCP? works alike.
Dialect rigol() {
  return {"Rigol DP1000",
          "SCPI_RIGOL_DP1116A.yaml",
          "RIGOL TECHNOLOGIES,DP1116A,DP1A164500213,00.01.14",
          {"CH"},
          "CH",
          Numbers::Fixed,
          join({source(Addr::Selected),
                {
                    {"OUTPut[:STATe]", Op::Output},
                    {"OUTPut[:STATe]?", Op::QueryOutput},
                    {"OUTPut:OVP", Op::OVPLevelOrState},
                    {"OUTPut:OVP?", Op::QueryOVP},
                    {"OUTPut:OVP:VALue", Op::SetOVP},
                    {"OUTPut:OVP:VALue?", Op::QueryOVP},
                    {"OUTPut:OVP:STATe", Op::OVPState},
                    {"OUTPut:OVP:STATe?", Op::QueryOVPState},
                    {"OUTPut:OVP:CLEar", Op::Accept},
                    {"OUTPut:OCP", Op::OCPLevelOrState},
                    {"OUTPut:OCP?", Op::QueryOCP},
                    {"OUTPut:OCP:VALue", Op::SetOCP},
                    {"OUTPut:OCP:VALue?", Op::QueryOCP},
                    {"OUTPut:OCP:STATe", Op::OCPState},
                    {"OUTPut:OCP:STATe?", Op::QueryOCPState},
                    {"OUTPut:OCP:CLEar", Op::Accept},
                },
                measure(Addr::Selected, true),
                remote()})};
}

// Written out without source() and measure(), because these headers lack the optional parts those
// helpers would add. Setpoints carry the channel as a prefix, as in "CH2:VOLT", whereas
// measurements and the output command name it among their arguments, each with its own addressing.
// Channels are selected by name only.
Dialect siglent() {
  return {"Siglent SPD3303X",
          "SCPI_SIGLENT_SPD3303x.yaml",
          "Siglent Technologies,SPD3303X,SPD3XIDD4R0213,1.01.01.02.05",
          {"CH"},
          "CH",
          Numbers::Fixed,
          {
              {"INSTrument[:SELect]", Op::SelectName},
              {"INSTrument[:SELect]?", Op::QuerySelectName},
              {"[CH#:]VOLTage", Op::SetVoltage, Addr::Suffix},
              {"[CH#:]VOLTage?", Op::QueryVoltage, Addr::Suffix},
              {"[CH#:]CURRent", Op::SetCurrent, Addr::Suffix},
              {"[CH#:]CURRent?", Op::QueryCurrent, Addr::Suffix},
              {"MEASure:VOLTage?", Op::MeasureVoltage, Addr::NameLast},
              {"MEASure:CURRent?", Op::MeasureCurrent, Addr::NameLast},
              {"MEASure:POWEr?", Op::MeasurePower, Addr::NameLast},
              {"OUTPut", Op::Output, Addr::NameFirst},
              {"OUTPut:TRACK", Op::Track},
              {"SYSTem:STATus?", Op::Register, Addr::Selected, Reg::SiglentSystem},
          }};
}

// Serves profiles that match no other table, so it keeps to common SCPI headers and offers both a
// level and a state for overcurrent protection. KORVEL_VERSION has to be a string literal, since
// it is joined to the identity text at compile time.
Dialect generic() {
  return {"generic SCPI supply",
          "config_scpi.yaml",
          "KORVEL,SCPI-SIM,SIM000001," KORVEL_VERSION,
          {"CH"},
          "CH",
          Numbers::Fixed,
          join({selection(),
                source(Addr::Selected),
                {
                    {"[SOURce:]VOLTage:PROTection[:LEVel]", Op::SetOVP},
                    {"[SOURce:]VOLTage:PROTection[:LEVel]?", Op::QueryOVP},
                    {"[SOURce:]VOLTage:PROTection:TRIPped?", Op::NoTrip},
                    {"[SOURce:]VOLTage:PROTection:CLEar", Op::Accept},
                    {"[SOURce:]CURRent:PROTection[:LEVel]", Op::SetOCP},
                    {"[SOURce:]CURRent:PROTection[:LEVel]?", Op::QueryOCP},
                    {"[SOURce:]CURRent:PROTection:STATe", Op::OCPState},
                    {"[SOURce:]CURRent:PROTection:STATe?", Op::QueryOCPState},
                    {"[SOURce:]CURRent:PROTection:TRIPped?", Op::NoTrip},
                    {"[SOURce:]CURRent:PROTection:CLEar", Op::Accept},
                    {"OUTPut[:STATe]", Op::Output},
                    {"OUTPut[:STATe]?", Op::QueryOutput},
                },
                measure(Addr::Selected, true)})};
}

}  // namespace

// Built once on first use, so references to its elements stay valid afterwards. generic() must
// remain last, because dialectFor falls back to the last element.
const std::vector<Dialect>& dialects() {
  static const std::vector<Dialect> all{rohdeSchwarz(), keithley(), keysight(),
                                        rigol(),        siglent(),  generic()};
  return all;
}

// The file name decides first, ignoring case and directories: "profiles/scpi_hmp4040.yaml" picks
// the first table. A profile under another name is matched by asking whether it recognises a
// dialect's identity reply, and the first hit in table order wins. An empty file name equals no
// table's profile and goes straight on to that second test.
const Dialect& dialectFor(const SCPIConfig& profile, std::string_view fileName) {
  const std::string base = std::filesystem::path(fileName).filename().string();
  for (const auto& d : dialects())
    if (text::equalFold(d.profile, base)) return d;
  for (const auto& d : dialects())
    if (profile.MatchesIDN(d.identity)) return d;
  return dialects().back();
}

}  // namespace korvel::sim::strict
