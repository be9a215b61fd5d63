#include "setup/setup_new.hpp"

#include <algorithm>

#include "config/config_render.hpp"
#include "base/text.hpp"
#include "record/timestamp.hpp"
#include "setup/sequence.hpp"

namespace korvel {

namespace {

constexpr std::string_view kStepPause = "  - wait 20 ms";

// The names of the power-on steps in channel order: each channel's label,
// or "CH" and its number, each name once (ignoring case). A label that
// would read as a pause or a channel number is replaced by the channel.
std::vector<std::string> stepNames(const std::vector<PresentChannel>& channels) {
  std::vector<std::string> names;
  for (const PresentChannel& ch : channels) {
    const std::string label(text::trim(ch.Label));
    const std::string name = isLabelEntry(label) ? label : "CH" + std::to_string(ch.Channel);
    bool seen = false;
    for (const auto& earlier : names) seen = seen || text::equalFold(earlier, name);
    if (!seen) names.push_back(name);
  }
  return names;
}

// A list entry is written as it is when it reads back unchanged; a label
// such as "VDD #1" or "[core]" is quoted.
std::string entryText(const std::string& name) {
  auto decoded = decodeSetupFile("power_on:\n  - " + name + "\n");
  const bool plain = decoded && decoded->File.PowerOn == std::vector<std::string>{name};
  return plain ? name : yq(name);
}

void sequenceLines(std::string& out, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += std::string(kStepPause) + "\n";
    out += "  - " + entryText(names[i]) + "\n";
  }
}

}  // namespace

std::string newSetupText(std::string_view base, const PresentState& state, const Translator& tr) {
  std::string out;
  const auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  const std::string created = localTimestamp(state.Now).substr(0, 16);  // YYYY-MM-DD hh:mm
  line("# " + std::string(base));
  line("#");
  line("# " + tr.Tr("setup.new.comment1"));
  line("# " + tr.TrF("setup.new.comment2", created, state.Device));
  line("");
  line("name: " + yq(base));
  line("device: " + yq(state.Device));
  line("");
  line("# " + tr.Tr("setup.new.c.channels"));
  line("channels:");
  for (const PresentChannel& ch : state.Channels) {
    std::string entry = "  " + std::to_string(ch.Channel) + ": { label: " + yq(ch.Label);
    if (ch.Set)
      entry += ", voltage: " + shortestDecimal(ch.Set->Voltage) +
               ", current: " + shortestDecimal(ch.Set->Current);
    line(entry + " }");
  }
  std::vector<std::string> names = stepNames(state.Channels);
  line("");
  line("# " + tr.Tr("setup.new.c.on"));
  line("power_on:");
  sequenceLines(out, names);
  line("");
  line("# " + tr.Tr("setup.new.c.off"));
  line("power_off:");
  std::reverse(names.begin(), names.end());
  sequenceLines(out, names);
  line("");
  line("# " + tr.Tr("setup.new.c.mail"));
  line("mail:");
  line("  recipients: []");
  line("  subject: \"\"");
  line("");
  line("# " + tr.Tr("setup.new.c.hours"));
  line("logging:");
  line("  hours: 0");
  return out;
}

SetupSaveResult newSetupFromCurrent(const std::filesystem::path& folder, std::string_view name,
                                    const PresentState& state, const SetupEnv& env) {
  const std::string file(text::trim(name));
  if (file.empty()) {
    SetupSaveResult refused;
    refused.Message = env.tr.Tr("dev.saveas.badname");
    return refused;
  }
  // Saved as a new name: the strict name rule applies (".yaml" is added when
  // the name has no extension) and nothing is overwritten.
  return saveSetupText(folder, {"", file, newSetupText(setupBaseName(file), state, env.tr)}, env);
}

}  // namespace korvel
