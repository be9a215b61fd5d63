#include "core/action_result.hpp"

#include <nlohmann/json.hpp>

namespace korvel {

void to_json(nlohmann::json& j, const ActionResult& result) {
  j = {{"ok", result.OK},
       {"code", result.Code},
       {"message", result.Message},
       {"errors", result.Errors}};
}

}  // namespace korvel
