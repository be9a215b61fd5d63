/*
 * Switches the window between a small compact form and its normal size. The flag and the
 * remembered size change together under the lock, so each return finds the size stored on entry.
 */
#include "ui/compact_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/bridge.hpp"
#include "i18n/printf_format.hpp"

namespace korvel {
namespace {

constexpr WindowSize kCompactMin{180, 70};
constexpr WindowSize kCompactMax{1200, 900};
constexpr WindowSize kNormalMin{760, 600};
// Taken instead of a remembered size smaller than the normal least size.
constexpr WindowSize kNormalFallback{980, 760};

}  // namespace

void CompactWindow::bind(Operations& ops) {
  ops.bind("SetCompactMode", [this](const nlohmann::json& args) {
    SetCompactMode(arg<bool>(args, 0, "on"), arg<int>(args, 1, "width"),
                   arg<int>(args, 2, "height"), arg<bool>(args, 3, "onTop"));
    return nlohmann::json();
  });
}

void CompactWindow::SetCompactMode(bool on, int width, int height, bool onTop) {
  ctx_.trail.action("SetCompactMode", formatPrintfOf("on=%v onTop=%v", on, onTop));
  Shell* window = shell_.get();
  if (!window) return;
  std::lock_guard lock(mu_);
  if (on) {
    // Only the first switch stores the size. Going from 1000 × 800 to compact and then to another
    // compact size still returns to 1000 × 800.
    if (!compact_.exchange(true)) normal_ = window->size();
    // The least size is lowered before resizing, so the normal minimum does not stand in the way.
    window->setMinSize(kCompactMin);
    window->setSize({std::clamp(width, kCompactMin.width, kCompactMax.width),
                     std::clamp(height, kCompactMin.height, kCompactMax.height)});
    window->setAlwaysOnTop(onTop);
    return;
  }
  if (!compact_.exchange(false)) return;
  window->setAlwaysOnTop(false);
  window->setMinSize(kNormalMin);
  // Width and height are judged separately: 700 × 800 comes back as 980 × 800.
  window->setSize({normal_.width < kNormalMin.width ? kNormalFallback.width : normal_.width,
                   normal_.height < kNormalMin.height ? kNormalFallback.height : normal_.height});
}

}  // namespace korvel
