#pragma once
// A table of commands written as instrument manuals write them, and the
// lookup of a header in it:
//
//   "[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]"  a command
//   "[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]?" its query form
//   "STATus:QUEStionable:INSTrument:ISUMmary#:CONDition?"  numeric suffix
//   "*IDN?"                                              a common command
//
// The upper-case part of a node is its short form and the whole node its long
// form; a header matches when each mnemonic is exactly one of the two, in any
// case. Bracketed nodes may be left out; '#' marks the one node that takes a
// numeric suffix (1 when the node is written without one).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::scpi {

class Call;
using Handler = std::function<void(Call&)>;

struct PatternNode {
  std::string longForm;  // upper case
  std::size_t shortLength = 0;
  bool optional = false;
  bool suffix = false;
};

struct Command {
  std::string pattern;  // as written in the table
  bool common = false;
  bool query = false;
  std::vector<PatternNode> nodes;
  std::size_t minParams = 0;
  std::size_t maxParams = 0;
  Handler handler;
};

struct Lookup {
  const Command* command = nullptr;
  std::optional<int> suffix;  // of the '#' node; none when it was left out
};

class CommandSet {
 public:
  // Adds a command taking minParams … maxParams parameters. A malformed
  // pattern is a fault of the table: std::logic_error.
  void add(std::string_view pattern, std::size_t minParams, std::size_t maxParams, Handler handler);

  // The first command that the mnemonics name, with the given query form;
  // mnemonics are upper case. No command: an empty lookup.
  Lookup find(const std::vector<std::string>& mnemonics, bool common, bool query) const;

  const std::vector<Command>& commands() const { return commands_; }

 private:
  std::vector<Command> commands_;
};

// Suffixes larger than this read as this; no instrument has that many of anything.
inline constexpr int kMaxSuffix = 1'000'000;

}  // namespace korvel::scpi
