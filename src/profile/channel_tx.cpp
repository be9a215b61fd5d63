#include "profile/channel_tx.hpp"

namespace korvel {

void chTx::prepare(std::string_view tmpl) {
  if (selected || ch <= 0 || !sc.NeedsSelect({tmpl})) return;
  b.Command(sc.FormatSelectChannel(ch));
  // The instrument needs a moment to switch; the I/O lock stays held so no
  // other exchange can slip in before the command that depends on it. A
  // query listens for unasked input meanwhile.
  b.Settle(sc.SelectDelay());
  selected = true;
}

std::string chTx::Query(std::string_view tmpl) {
  if (!HasCommand(tmpl)) return "ERR";
  prepare(tmpl);
  return b.Query(sc.FormatChannelCmd(tmpl, ch));
}

void chTx::Command(std::string_view tmpl) {
  if (!HasCommand(tmpl)) return;
  prepare(tmpl);
  b.Command(sc.FormatChannelCmd(tmpl, ch));
}

void chTx::CommandValue(std::string_view tmpl, int decimals, double value) {
  if (!HasCommand(tmpl)) return;
  prepare(tmpl);
  b.Command(sc.FormatCommand(tmpl, ch, decimals, value));
}

}  // namespace korvel
