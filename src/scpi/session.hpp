#pragma once
// One client's message exchange with an instrument: each program message is
// read unit by unit, every header resolved against the command set with the
// SCPI path rule (a header without a leading colon continues the path of the
// unit before it; common commands leave the path alone; each message starts
// at the root), and the replies of its queries are joined with ";" into one
// response message that waits in the output queue until it is taken.
//
// A command error ends the message (its remaining units are not executed);
// an execution error ends only its unit. A new message arriving while a
// response is still unread discards that response: Query INTERRUPTED.
//
// Not thread-safe: the instrument serialises the sessions it serves.
#include <optional>
#include <string>
#include <string_view>

#include "scpi/command_set.hpp"
#include "scpi/status_model.hpp"

namespace korvel::scpi {

class Session {
 public:
  Session(const CommandSet& commands, StatusModel& status) : commands_(commands), status_(status) {}

  void message(std::string_view line);
  // The response waiting in the output queue, removed from it.
  std::optional<std::string> takeResponse();
  bool responseWaiting() const { return output_.has_value(); }

 private:
  const CommandSet& commands_;
  StatusModel& status_;
  std::optional<std::string> output_;
};

// Adds the IEEE 488.2 common commands that act on the status model (*CLS,
// *ESE, *ESE?, *ESR?, *OPC, *OPC?, *SRE, *SRE?, *STB?, *WAI) and the SCPI
// SYSTem:ERRor[:NEXT]?, SYSTem:ERRor:COUNt? and SYSTem:VERSion?. The
// instrument adds *IDN?, *RST and *TST? itself.
void addCommonCommands(CommandSet& commands, StatusModel& status);

}  // namespace korvel::scpi
