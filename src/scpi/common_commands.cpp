// The IEEE 488.2 common commands and the SCPI error queue queries, all of
// which act only on the status model.
#include <string>

#include "scpi/call.hpp"
#include "scpi/session.hpp"

namespace korvel::scpi {

// The handlers keep a pointer to the status model, so it must outlive the command set they are
// added to.
void addCommonCommands(CommandSet& commands, StatusModel& status) {
  StatusModel* s = &status;
  // Both enable commands take a value of 0 … 255. On a bad parameter integer() has already
  // recorded the error and the register is left alone; the callers test whether a value is
  // present, so 0 is still set.
  auto mask = [](Call& call) { return call.integer(0, 0, 255); };
  commands.add("*CLS", 0, 0, [s](Call&) { s->clear(); });
  commands.add("*ESE", 1, 1, [s, mask](Call& call) {
    if (auto m = mask(call)) s->setEventEnable(static_cast<int>(*m));
  });
  commands.add("*ESE?", 0, 0, [s](Call& call) { call.reply(std::to_string(s->eventEnable())); });
  commands.add("*ESR?", 0, 0, [s](Call& call) { call.reply(std::to_string(s->takeEvents())); });
  commands.add("*OPC", 0, 0, [s](Call&) { s->operationComplete(); });
  // Answers at once, without consulting the status model.
  commands.add("*OPC?", 0, 0, [](Call& call) { call.reply("1"); });
  commands.add("*SRE", 1, 1, [s, mask](Call& call) {
    if (auto m = mask(call)) s->setServiceEnable(static_cast<int>(*m));
  });
  commands.add("*SRE?", 0, 0, [s](Call& call) { call.reply(std::to_string(s->serviceEnable())); });
  commands.add("*STB?", 0, 0, [s](Call& call) {
    call.reply(std::to_string(s->statusByte(call.messageAvailable())));
  });
  // Does nothing, but the entry lets the header be found.
  commands.add("*WAI", 0, 0, [](Call&) {});
  commands.add("SYSTem:ERRor[:NEXT]?", 0, 0, [s](Call& call) { call.reply(s->next()); });
  commands.add("SYSTem:ERRor:COUNt?", 0, 0,
               [s](Call& call) { call.reply(std::to_string(s->queued())); });
  commands.add("SYSTem:VERSion?", 0, 0, [](Call& call) { call.reply("1999.0"); });
}

}  // namespace korvel::scpi
