#pragma once
// Reading one program message (a line without its terminator) as IEEE 488.2
// defines it: program message units separated by ";", each a common ("*IDN?")
// or compound ("[:]NODE:NODE2?") header and its parameters: decimal numbers
// with an optional unit suffix, #H/#Q/#B numbers, character data, quoted
// strings, expressions "(…)" such as channel lists, and blocks.
//
// The reader only splits and classifies; what a header means is the command
// set's business. Everything it returns points into the message text.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::scpi {

enum class DataKind { Decimal, NonDecimal, Character, String, Expression, Block };

struct Param {
  DataKind kind = DataKind::Character;
  std::string_view text;    // as written; an expression without its parentheses
  double number = 0;        // Decimal and NonDecimal
  std::string_view suffix;  // Decimal: the unit suffix as written, empty when none
  std::string string;       // String: the content, doubled quotes undone
};

struct ProgramUnit {
  bool common = false;                  // "*IDN?"
  bool rooted = false;                  // a leading colon: resolved from the root
  std::vector<std::string_view> nodes;  // the mnemonics as written ("ISUMmary2")
  bool query = false;
  std::vector<Param> params;
};

class MessageReader {
 public:
  // Longest mnemonic, character data and suffix that IEEE 488.2 allows.
  static constexpr std::size_t kMaxMnemonic = 12;

  explicit MessageReader(std::string_view message) : s_(message) {}

  // The next unit: true with unit filled in, false at the end of the message,
  // or the SCPI error number of a syntax fault (the rest is not readable).
  std::expected<bool, int> next(ProgramUnit& unit);

 private:
  bool atEnd() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  void skipBlanks();
  int mnemonic(std::string_view& out);
  int header(ProgramUnit& unit);
  int param(Param& out);
  int decimal(Param& out);
  int nonDecimal(Param& out);
  int block(Param& out);
  int quoted(Param& out);
  int expression(Param& out);
  int character(Param& out);
  int unexpected() const;

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace korvel::scpi
