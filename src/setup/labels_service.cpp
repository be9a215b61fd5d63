/*
 * Reads channel labels for display and stores the ones the page sets. Reading prefers the active
 * setup, while storing goes to the configuration only, which is why SetChannelLabel refuses while
 * a setup is active. Each refusal comes before the update, so it leaves the stored labels alone.
 */
#include "setup/labels_service.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "config/label_block.hpp"
#include "core/bridge.hpp"
#include "i18n/printf_format.hpp"
#include "i18n/translator.hpp"
#include "setup/labels.hpp"

namespace korvel {

void LabelsService::bind(Operations& ops) {
  ops.bind("SetChannelLabel", [this](const nlohmann::json& args) {
    return nlohmann::json(
        SetChannelLabel(arg<int>(args, 0, "channel"), arg<std::string>(args, 1, "label")));
  });
}

std::string LabelsService::channelLabel(int ch) const {
  // The temporary setup pointer lives until the call returns, and the label comes back as a copy,
  // so a setup replaced meanwhile does no harm.
  return korvel::channelLabel(setups_.active().get(), *ctx_.config.get(), ch);
}

std::string LabelsService::channelTitle(int ch) const {
  const std::string label = channelLabel(ch);
  return label.empty() ? std::to_string(ch) : fmt::format("{} ({})", ch, label);
}

std::string LabelsService::channelTitleHTML(int ch) const {
  return htmlEscape(channelTitle(ch));
}

ActionResult LabelsService::SetChannelLabel(int ch, const std::string& label) {
  ctx_.trail.action("SetChannelLabel", formatPrintfOf("%d %q", ch, label));
  const auto t = ctx_.texts.tr();
  const std::string trimmed(text::trim(label));
  const int count = ctx_.instrument.channels();
  if (ch < 1 || ch > count)
    return refused(ctx_.notices, "invalid_channel", t->TrF("error.invalidchannel", ch, count));
  // An empty label passes here because it means removal; validLabel alone would reject it.
  if (!trimmed.empty() && !validLabel(trimmed))
    return refused(ctx_.notices, "invalid_label", t->TrF("labels.invalid", kMaxLabelLength));
  // A label stored now would stay hidden behind the setup's own.
  if (const auto setup = setups_.active())
    return refused(ctx_.notices, "profile_active", t->TrF("labels.fromprofile", setup->Name));
  if (!ctx_.config.loadError().empty())
    return refused(ctx_.notices, "config_invalid", t->Tr("labels.configbroken"));

  auto written = ctx_.config.update([&](Config& cfg) -> Status {
    if (trimmed.empty())
      cfg.ChannelLabels.erase(ch);
    else
      cfg.ChannelLabels[ch] = trimmed;
    normalizeChannelLabels(cfg.ChannelLabels);
    return ok();
  });
  if (!written)
    return refused(ctx_.notices, "write_failed",
                   t->TrF("config.save.failed", written.error().text()));
  // Reached only after a successful write, so listeners never hear of a label that was not stored.
  changed_.profileChanged();
  return succeeded();
}

}  // namespace korvel
