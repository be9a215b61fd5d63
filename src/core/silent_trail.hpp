#pragma once
// The debug trail until the debug log exists: every line goes nowhere.
#include "core/context.hpp"

namespace korvel {

class SilentTrail : public DebugTrail {
 public:
  void debug(std::string_view, std::string_view) override {}
  void action(std::string_view, std::string_view) override {}
};

}  // namespace korvel
