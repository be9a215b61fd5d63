// Program messages read into units, and the syntax faults found on the way.
#include "scpi/message.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace korvel::scpi {
namespace {

// The units as "[:][*]NODE:NODE[?] <param>…", separated by " ; ", and a
// syntax fault as " !<number>"; parameters as N (decimal, "/unit"), H
// (#H/#Q/#B), C (character), S (string), E (expression) or B (block).
std::string read(std::string_view message) {
  MessageReader reader(message);
  std::string out;
  ProgramUnit u;
  for (;;) {
    auto more = reader.next(u);
    if (!more) return out + " !" + std::to_string(more.error());
    if (!*more) return out;
    if (!out.empty()) out += " ; ";
    out += u.rooted ? ":" : "";
    out += u.common ? "*" : "";
    for (std::size_t i = 0; i < u.nodes.size(); ++i)
      out += (i ? ":" : "") + std::string(u.nodes[i]);
    out += u.query ? "?" : "";
    for (const auto& p : u.params) {
      switch (p.kind) {
        case DataKind::Decimal:
          out += fmt::format(" N{}", p.number);
          if (!p.suffix.empty()) out += "/" + std::string(p.suffix);
          break;
        case DataKind::NonDecimal: out += fmt::format(" H{}", p.number); break;
        case DataKind::Character: out += " C" + std::string(p.text); break;
        case DataKind::String: out += " S" + p.string; break;
        case DataKind::Expression: out += " E" + std::string(p.text); break;
        case DataKind::Block: out += " B" + std::string(p.text); break;
      }
    }
  }
}

TEST(MessageReader, UnitsHeadersAndParameters) {
  const std::pair<std::string, std::string> cases[] = {
      {"*IDN?", "*IDN?"},
      {"*idn?;*OPC?", "*idn? ; *OPC?"},
      {":VOLT 3.3", ":VOLT N3.3"},
      {"VOLT?;CURR?", "VOLT? ; CURR?"},
      {"  volt:prot:lev   12.5 V ; :outp on  ", "volt:prot:lev N12.5/V ; :outp Con"},
      {"STAT:QUES:INST:ISUM3:COND?", "STAT:QUES:INST:ISUM3:COND?"},
      {"OUTPut CH1,ON", "OUTPut CCH1 CON"},
      {"OUTP CH1 , OFF", "OUTP CCH1 COFF"},
      {"INST:NSEL 2;VOLT 12;CURR 1.5", "INST:NSEL N2 ; VOLT N12 ; CURR N1.5"},
      // Numbers: signs, points, exponents (even set apart), unit suffixes.
      {"VOLT 1.5E-3", "VOLT N0.0015"},
      {"VOLT 1.5 e +3", "VOLT N1500"},
      {"VOLT -.5", "VOLT N-0.5"},
      {"VOLT +5.", "VOLT N5"},
      {"VOLT 5mV", "VOLT N5/mV"},
      {"VOLT 5E", "VOLT N5/E"},  // no exponent digits: a suffix
      {"VOLT MAX", "VOLT CMAX"},
      {"*ESE #H2a,#Q17,#b101", "*ESE H42 H15 H5"},
      // Strings keep semicolons and commas; a doubled quote is a quote.
      {"DISP:TEXT 'it''s'", "DISP:TEXT Sit's"},
      {"DISP:TEXT \"a;b,c\";*OPC?", "DISP:TEXT Sa;b,c ; *OPC?"},
      {"VOLT 5,(@1,2:3)", "VOLT N5 E@1,2:3"},
      {"MEAS:VOLT? (@(1))", "MEAS:VOLT? E@(1)"},
      {"DATA #15a;b,c,1", "DATA Ba;b,c N1"},
      {"DATA #0raw;bytes", "DATA Braw;bytes"},  // to the end of the message
      // Empty units are passed over; control bytes are white space.
      {";;*CLS;", "*CLS"},
      {"", ""},
      {"VOLT\t5\x01", "VOLT N5"},
      {"ISUMmary123456789012:COND?", "ISUMmary123456789012:COND?"},  // suffix digits do not count
  };
  for (const auto& [message, units] : cases) EXPECT_EQ(read(message), units) << message;
}

TEST(MessageReader, SyntaxFaultsEndTheMessageAfterTheUnitsBeforeThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"VOLT:", " !-102"},
      {"VOLT::CURR", " !-102"},
      {"*", " !-102"},
      {"VOLT,5", " !-102"},
      {"MEAS:VOLT?(@1)", " !-102"},
      {"VOLT 5 6", " !-103"},
      {"VOLT 5,,6", " !-102"},
      {"VOLT 5,", " !-102"},
      {"VOLT 1.2.3", " !-121"},
      {"VOLT +", " !-120"},
      {"VOLT 1e99999", " !-123"},
      {"VOLT 1e123456789", " !-123"},
      {"VOLT " + std::string(256, '1'), " !-124"},
      {"VOLT 5 ABCDEFGHIJKLM", " !-134"},
      {"VOLT ABCDEFGHIJKLM", " !-144"},
      {"ABCDEFGHIJKLM?", " !-112"},
      {"VOLT 'abc", " !-151"},
      {"VOLT #15ab", " !-161"},
      {"VOLT #HXYZ", " !-121"},
      {"VOLT #X1", " !-102"},
      {"VOLT (@1", " !-171"},
      {"VOLT \x80", " !-101"},
      {"\xff", " !-101"},
      {"VOLT?;CURR 1 2;OUTP?", "VOLT? !-103"},
  };
  for (const auto& [message, units] : cases) EXPECT_EQ(read(message), units) << message;
}

}  // namespace
}  // namespace korvel::scpi
