/*
 * Stores one flag in a small JSON file and renders the state as JSON. Reading answers false for
 * whatever it cannot use.
 */
#include "diag/debug_state.hpp"

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "platform/read_file.hpp"

namespace korvel::diag {
namespace {

// More than the file ever holds; a larger one is not ours.
constexpr std::size_t kMaxStateBytes = 4096;

}  // namespace

void to_json(nlohmann::json& j, const DebugState& state) {
  j = nlohmann::json{{"enabled", state.Enabled}, {"file", state.File}, {"dir", state.Dir}};
  if (!state.Error.empty()) j["error"] = state.Error;
}

bool readDebugEnabled(const std::filesystem::path& file) {
  auto text = readFile(file);
  if (!text || text->size() > kMaxStateBytes) return false;
  // With exceptions off, text that does not parse yields a discarded value, which the is_object
  // test turns away.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return false;
  const auto enabled = json.find("enabled");
  // The type test comes first because reading a bool from another JSON type throws.
  return enabled != json.end() && enabled->is_boolean() && enabled->get<bool>();
}

Status writeDebugEnabled(const std::filesystem::path& file, bool on) {
  return writeFileAtomic(file, nlohmann::json{{"enabled", on}}.dump() + "\n", 0644);
}

}  // namespace korvel::diag
