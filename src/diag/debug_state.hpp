#pragma once
// Whether the debug mode was on, kept across restarts in debug_state.json,
// and the state the About dialog shows.
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/error.hpp"

namespace korvel::diag {

struct DebugState {
  bool Enabled = false;
  std::string File;   // the current debug file; empty when off
  std::string Dir;    // the folder logfiles
  std::string Error;  // left out of the JSON when empty
};
void to_json(nlohmann::json& j, const DebugState& state);

// The member "enabled" of the file; false when the file is missing, does not
// parse or holds no such boolean.
bool readDebugEnabled(const std::filesystem::path& file);
// Replaces the file with {"enabled": on}.
[[nodiscard]] Status writeDebugEnabled(const std::filesystem::path& file, bool on);

}  // namespace korvel::diag
