#pragma once
// The channel labels as the page sets them and the other parts show them.
#include <string>

#include "core/action_result.hpp"
#include "core/context.hpp"
#include "core/listeners.hpp"
#include "setup/active_setup.hpp"

namespace korvel {

class Operations;

class LabelsService {
 public:
  // changed is told after a label was stored (the device summary shows it);
  // while a setup is active its labels are the channels' labels.
  LabelsService(const ServiceContext& ctx, ProfileListener& changed, const SetupSource& setups)
      : ctx_(ctx), changed_(changed), setups_(setups) {}

  void bind(Operations& ops);

  // Stores the trimmed label of the channel in config.yaml; an empty label
  // removes it. Refused while a setup is active.
  ActionResult SetChannelLabel(int ch, const std::string& label);
  // The channel's label, or empty.
  std::string channelLabel(int ch) const;
  // "2 (VDDQ)", or just "2" without a label; the HTML form escapes the label.
  std::string channelTitle(int ch) const;
  std::string channelTitleHTML(int ch) const;

 private:
  ServiceContext ctx_;
  ProfileListener& changed_;
  const SetupSource& setups_;
};

}  // namespace korvel
