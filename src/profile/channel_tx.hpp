#pragma once
// One channel transaction: the exchanges for one channel inside a single
// PowerSupply::Do sequence. Where the profile's dialect selects a channel
// first, the selection and the commands that depend on it reach the
// instrument with no other traffic in between, and the channel is selected
// at most once per transaction, right before the first template that needs it.
#include <string>
#include <string_view>

#include "profile/scpi_config.hpp"
#include "session/power_supply.hpp"

namespace korvel {

struct chTx {
  session::Bus& b;        // the running Do sequence
  const SCPIConfig& sc;   // the profile; must outlive the transaction
  int ch = 0;             // 0 or below: no channel, no selection, templates sent as written
  bool selected = false;  // the channel was selected in this transaction

  // Selects the channel when the template needs it and it is not selected yet.
  void prepare(std::string_view tmpl);
  // The reply to the template formatted for the channel; "ERR" when the query
  // fails or the template is empty.
  std::string Query(std::string_view tmpl);
  // Sends the template formatted for the channel; an empty template sends nothing.
  void Command(std::string_view tmpl);
  // As Command, with {value} filled by value printed with the given decimals.
  void CommandValue(std::string_view tmpl, int decimals, double value);
};

}  // namespace korvel
