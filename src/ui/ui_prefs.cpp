/*
 * Loads and stores the page's preferences as one JSON text, checked in both directions but never
 * interpreted.
 */
#include "ui/ui_prefs.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/bridge.hpp"
#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"
#include "platform/read_file.hpp"

namespace korvel {
namespace {

// Counted in bytes and inclusive: 65536 is accepted, 65537 refused.
constexpr std::size_t kMaxPrefsBytes = 65536;

std::filesystem::path prefsPath() {
  return resolvePath("ui_settings.json");
}

}  // namespace

void UiPrefsService::bind(Operations& ops) {
  using nlohmann::json;
  ops.bind("GetUIPrefs", [this](const json&) { return json(GetUIPrefs()); });
  ops.bind("SaveUIPrefs", [this](const json& args) {
    return json(SaveUIPrefs(arg<std::string>(args, 0, "text")));
  });
}

std::string UiPrefsService::GetUIPrefs() const {
  auto text = readFile(prefsPath());
  // Checked again on reading, since the file can change outside the program; the caller can
  // therefore always parse the result.
  if (!text || !nlohmann::json::accept(*text)) return "{}";
  return std::move(*text);
}

bool UiPrefsService::SaveUIPrefs(const std::string& text) {
  // Refused text returns false without a notice and leaves the stored file untouched; a failed
  // write also notifies the user.
  if (text.size() > kMaxPrefsBytes || !nlohmann::json::accept(text)) return false;
  // The debug log masks secrets in what it is given.
  ctx_.trail.debug("CONFIG", prefsPath().filename().string() + " saved\n" + text);
  if (auto written = writeFileAtomic(prefsPath(), text, 0644); !written) {
    ctx_.notices.notify(NoticeLevel::Warn, "prefs", written.error().text());
    return false;
  }
  return true;
}

}  // namespace korvel
