#pragma once
// The page's own preferences in ui_settings.json: an opaque JSON text that the
// backend only checks for validity.
#include <string>

#include "core/context.hpp"

namespace korvel {

class Operations;

class UiPrefsService {
 public:
  explicit UiPrefsService(const ServiceContext& ctx) : ctx_(ctx) {}

  void bind(Operations& ops);
  // The stored preferences as JSON text; "{}" when missing or invalid.
  std::string GetUIPrefs() const;
  // Stores text when it is valid JSON of at most 64 KiB.
  bool SaveUIPrefs(const std::string& text);

 private:
  ServiceContext ctx_;
};

}  // namespace korvel
