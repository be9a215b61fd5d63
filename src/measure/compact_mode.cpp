// The compact window: small, optionally above all others, and back to the
// size it had before.
#include <algorithm>

#include "core/app.hpp"

namespace korvel {
namespace {

constexpr WindowSize kCompactMin{180, 70};
constexpr WindowSize kCompactMax{1200, 900};
constexpr WindowSize kNormalMin{760, 600};
// Taken instead of a remembered size smaller than the normal least size.
constexpr WindowSize kNormalFallback{980, 760};

}  // namespace

void App::SetCompactMode(bool on, int width, int height, bool onTop) {
  Shell* window = context();
  if (!window) return;
  std::lock_guard lock(compactMu);
  if (on) {
    if (!compact.exchange(true)) {
      const WindowSize current = window->size();
      normalW = current.width;
      normalH = current.height;
    }
    window->setMinSize(kCompactMin);
    window->setSize({std::clamp(width, kCompactMin.width, kCompactMax.width),
                     std::clamp(height, kCompactMin.height, kCompactMax.height)});
    window->setAlwaysOnTop(onTop);
    return;
  }
  if (!compact.exchange(false)) return;
  window->setAlwaysOnTop(false);
  window->setMinSize(kNormalMin);
  window->setSize({normalW < kNormalMin.width ? kNormalFallback.width : normalW,
                   normalH < kNormalMin.height ? kNormalFallback.height : normalH});
}

}  // namespace korvel
