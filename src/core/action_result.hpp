#pragma once
// The reply of a bound operation that changes the instrument or a setting
// and has no richer result. Code is the code of the notice raised for the
// same failure.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace korvel {

struct ActionResult {
  bool OK = false;
  std::string Code;
  std::string Message;
  std::vector<std::string> Errors;
};
void to_json(nlohmann::json& j, const ActionResult& result);

}  // namespace korvel
