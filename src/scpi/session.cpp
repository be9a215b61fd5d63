/*
 * Runs one message from start to end: each unit is read, its header completed from path and looked
 * up, its parameter count checked, and its handler called through a Call. path, response and
 * answered live for one message only; output_ carries the response over to takeResponse(). Leaving
 * the loop early still stores the replies gathered so far.
 */
#include "scpi/session.hpp"

#include <utility>
#include <vector>

#include "base/text.hpp"
#include "scpi/call.hpp"
#include "scpi/errors.hpp"
#include "scpi/message.hpp"

namespace korvel::scpi {

void Session::message(std::string_view line) {
  if (output_) {
    output_.reset();
    status_.push(err::QueryInterrupted);
  }
  std::vector<std::string> path;
  std::string response;
  bool answered = false;
  MessageReader reader(line);
  ProgramUnit unit;
  for (;;) {
    auto more = reader.next(unit);
    if (!more) {
      status_.push(more.error());
      break;
    }
    if (!*more) break;

    std::vector<std::string> mnemonics;
    if (!unit.common && !unit.rooted) mnemonics = path;
    for (std::string_view m : unit.nodes) mnemonics.push_back(text::toUpper(m));
    const Lookup found = commands_.find(mnemonics, unit.common, unit.query);
    if (!found.command) {
      status_.push(err::UndefinedHeader);
      break;
    }
    if (!unit.common) {
      // Only the parents are kept: after "SOUR:VOLT 5", a following "CURR 1" is looked up as SOUR,
      // CURR.
      mnemonics.pop_back();
      path = std::move(mnemonics);
    }
    const Command& command = *found.command;
    if (unit.params.size() < command.minParams || unit.params.size() > command.maxParams) {
      status_.push(unit.params.size() < command.minParams ? err::MissingParameter
                                                          : err::ParameterNotAllowed);
      break;
    }

    Call call(unit, found.suffix, answered);
    command.handler(call);
    if (call.error() != 0) {
      status_.push(call.error());
      if (err::isCommandError(call.error())) break;
      continue;
    }
    for (const auto& reply : call.replies()) {
      if (answered) response += ';';
      response += reply;
      answered = true;
    }
  }
  if (answered) output_ = std::move(response);
}

std::optional<std::string> Session::takeResponse() {
  // Moving out of an optional leaves it engaged, so exchange() empties it; otherwise
  // responseWaiting() would stay true.
  return std::exchange(output_, std::nullopt);
}

}  // namespace korvel::scpi
