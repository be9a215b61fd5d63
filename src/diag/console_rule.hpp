#pragma once
// What the SCPI console does with a typed line. The lock lets only queries
// through so that a stray command cannot change the instrument's settings;
// this is the backend's check, whatever the page sends.
#include <string_view>

namespace korvel::diag {

enum class ConsoleVerdict {
  Query,         // send the whole line as one query and return the reply
  Command,       // send the whole line as a command
  Locked,        // refused: the console is locked and the line is not only queries
  ControlChars,  // refused: a line break or other control character inside the line
};

// True when every non-empty ";"-separated part of the line is a query (its
// header ends with "?") and at least one part is left.
bool onlyQueries(std::string_view line);

ConsoleVerdict judgeConsoleLine(std::string_view line, bool locked);

}  // namespace korvel::diag
