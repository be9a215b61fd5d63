/*
 * Builds the replies of bound operations and their JSON form, raising the error notice together
 * with each refusal.
 */
#include "core/action_result.hpp"

#include <nlohmann/json.hpp>

#include "core/context.hpp"

namespace korvel {

void to_json(nlohmann::json& j, const ActionResult& result) {
  j = {{"ok", result.OK}, {"code", result.Code}, {"message", result.Message}};
  if (!result.Errors.empty()) j["errors"] = result.Errors;
}

ActionResult succeeded() {
  return {true, "ok", {}, {}};
}

ActionResult refused(Notices& notices, std::string_view code, std::string text,
                     std::vector<std::string> errors) {
  notices.notify(NoticeLevel::Error, code, text);
  // Copied, not moved, because the return below still needs text for Message.
  if (errors.empty()) errors.push_back(text);
  return {false, std::string(code), std::move(text), std::move(errors)};
}

}  // namespace korvel
