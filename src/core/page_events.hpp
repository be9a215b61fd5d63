#pragma once
// The Events of the services: the bridge's event hub, closed until the
// window shell has started (nothing is sent to a page that cannot exist yet).
#include <atomic>

#include "core/bridge.hpp"
#include "core/context.hpp"

namespace korvel {

class PageEvents : public Events {
 public:
  explicit PageEvents(EventHub& hub) : hub_(hub) {}

  void open() { open_ = true; }
  bool isOpen() const { return open_.load(); }
  void emit(std::string_view name, const nlohmann::json& payload) override {
    if (open_) hub_.emit(name, payload);
  }
  bool listening() const override { return open_ && hub_.listeners() > 0; }

 private:
  EventHub& hub_;
  std::atomic<bool> open_{false};
};

}  // namespace korvel
