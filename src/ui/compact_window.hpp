#pragma once
// The compact window: small, optionally above all others, and back to the
// size it had before.
#include <atomic>
#include <mutex>

#include "core/context.hpp"
#include "core/shell_link.hpp"

namespace korvel {

class Operations;

class CompactWindow {
 public:
  CompactWindow(const ServiceContext& ctx, ShellLink& shell) : ctx_(ctx), shell_(shell) {}

  void bind(Operations& ops);
  // Shrinks the window to width × height (clamped) and keeps it on top when
  // asked, or gives back the size it had before. Nothing without a window.
  void SetCompactMode(bool on, int width, int height, bool onTop);
  bool compact() const { return compact_.load(); }

 private:
  ServiceContext ctx_;
  ShellLink& shell_;
  std::mutex mu_;  // one window switch at a time
  std::atomic<bool> compact_{false};
  WindowSize normal_;  // size before compact mode; guarded by mu_
};

}  // namespace korvel
