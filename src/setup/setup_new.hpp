#pragma once
// A new setup written from the present state of the bench: the channels'
// labels and setpoints, and power-on/off sequences in channel order.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/setup_files.hpp"

namespace korvel {

struct PresentChannel {
  int Channel = 0;
  std::string Label;  // the channel's present label, possibly empty
  struct Setpoints {
    double Voltage = 0;
    double Current = 0;
  };
  // Only when the device is identified and both values were read back.
  std::optional<Setpoints> Set;
};

struct PresentState {
  std::string Device;                    // the device profile's display name
  std::vector<PresentChannel> Channels;  // 1…N in order
  std::chrono::system_clock::time_point Now;
};

// The text of the new setup named base (the file name without extension).
std::string newSetupText(std::string_view base, const PresentState& state, const Translator& tr);

// Writes the present state as a new setup file name (".yaml" added when it
// has no extension) in folder; an existing file is never overwritten. The new
// setup is not loaded.
SetupSaveResult newSetupFromCurrent(const std::filesystem::path& folder, std::string_view name,
                                    const PresentState& state, const SetupEnv& env);

}  // namespace korvel
