// The page's own preferences in ui_settings.json: an opaque JSON text that the
// backend only checks for validity.
#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "platform/atomic_file.hpp"
#include "platform/read_file.hpp"
#include "profile/paths.hpp"

namespace korvel {
namespace {

constexpr std::size_t kMaxPrefsBytes = 65536;

std::filesystem::path prefsPath() {
  return resolvePath("ui_settings.json");
}

}  // namespace

std::string App::GetUIPrefs() const {
  auto text = readFile(prefsPath());
  if (!text || !nlohmann::json::accept(*text)) return "{}";
  return std::move(*text);
}

bool App::SaveUIPrefs(const std::string& text) {
  if (text.size() > kMaxPrefsBytes || !nlohmann::json::accept(text)) return false;
  if (auto written = writeFileAtomic(prefsPath(), text, 0644); !written) {
    notify("warn", "prefs", written.error().text());
    return false;
  }
  return true;
}

}  // namespace korvel
