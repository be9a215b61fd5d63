#pragma once
// The reply of a bound operation that changes the instrument or a setting
// and has no richer result. Code is the code of the notice raised for the
// same failure.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class Notices;

struct ActionResult {
  bool OK = false;
  std::string Code;
  std::string Message;
  std::vector<std::string> Errors;  // left out of the JSON when empty
};
void to_json(nlohmann::json& j, const ActionResult& result);

// Success: code "ok", no message.
ActionResult succeeded();
// A refusal or failure: raised as an error notice with the same code and
// text, and returned with errors (just the text when none are given).
ActionResult refused(Notices& notices, std::string_view code, std::string text,
                     std::vector<std::string> errors = {});

}  // namespace korvel
