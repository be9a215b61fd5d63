#pragma once
// What a command's handler sees of one program message unit: the numeric
// suffix of its header, its parameters read as the types the command wants,
// and where its reply and its error go. A reader that finds a parameter of
// the wrong kind records the SCPI error and returns nothing; the handler then
// returns without acting.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scpi/message.hpp"

namespace korvel::scpi {

enum class Unit { None, Volt, Ampere };

// A numeric setting's range and what MINimum, MAXimum and DEFault stand for.
struct Range {
  double min = 0;
  double max = 0;
  double def = 0;
};

enum class Bound { Min, Max, Def };

class Call {
 public:
  Call(const ProgramUnit& unit, std::optional<int> suffix, bool messageAvailable)
      : unit_(unit), suffix_(suffix), messageAvailable_(messageAvailable) {}

  bool query() const { return unit_.query; }
  // The header's numeric suffix; none when its node was left out.
  std::optional<int> suffix() const { return suffix_; }
  std::size_t count() const { return unit_.params.size(); }
  const Param& param(std::size_t i) const { return unit_.params.at(i); }
  // True when a response waits to be read (for the MAV bit of *STB?).
  bool messageAvailable() const { return messageAvailable_; }

  // A number in the unit (V, mV, kV… for volts), MIN/MAX/DEF, within range.
  std::optional<double> number(std::size_t i, Unit unit, const Range& range);
  // MIN, MAX or DEF, as a query's parameter.
  std::optional<Bound> bound(std::size_t i);
  // ON, OFF or a number (non-zero is on).
  std::optional<bool> boolean(std::size_t i);
  // A whole number (decimal or #H/#Q/#B) within min … max.
  std::optional<long long> integer(std::size_t i, long long min, long long max);
  // Character data, upper case.
  std::optional<std::string> word(std::size_t i);
  // A channel list "(@1,3:4)" naming channels 1 … count, in the order written.
  std::optional<std::vector<int>> channelList(std::size_t i, int count);

  void reply(std::string text) { replies_.push_back(std::move(text)); }
  // Records an error; only the first of a unit counts.
  void fail(int code) {
    if (error_ == 0) error_ = code;
  }
  int error() const { return error_; }
  const std::vector<std::string>& replies() const { return replies_; }

 private:
  // Records the error for a parameter of a kind the reader does not take.
  void wrongKind(const Param& p);

  const ProgramUnit& unit_;
  std::optional<int> suffix_;
  bool messageAvailable_ = false;
  std::vector<std::string> replies_;
  int error_ = 0;
};

}  // namespace korvel::scpi
