#pragma once
// The check report of a profile text as the editor shows it: the parser's
// error with its line, the profile's problems, keys the schema does not know,
// and whether the profile recognises the connected instrument.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/profile_form.hpp"

namespace korvel {
class Translator;
}

namespace korvel::editor {

struct ProfileCheck {
  bool ok = false;                   // the text parses as a device profile
  std::string error;                 // the parser's message (without "profile: ")
  int line = 0;                      // the line that message names; 0 when none
  std::vector<std::string> issues;   // the profile's problems, without its name
  std::vector<std::string> unknown;  // paths of keys the schema does not know, sorted
  std::string name;                  // display name
  std::optional<ProfileForm> form;   // the form read from the text (when ok)
  std::string idn;                   // identity of the connected instrument, or empty
  bool idnMatch = false;             // the profile's idn_match accepts that identity
};
void to_json(nlohmann::json& j, const ProfileCheck& check);

// The source name a text is parsed under, and the parser's message of such a
// text without that name in front.
inline constexpr std::string_view kProfileSource = "profile";
std::string parserMessage(const Error& err);

// The number after the first "line " in a parser message; 0 when none.
int errorLine(std::string_view message);

// Checks text as a device profile; idn is the identity of the connected
// instrument (empty when none is known). tr gives the text for an empty file.
ProfileCheck checkProfile(std::string_view text, std::string_view idn, const Translator& tr);

}  // namespace korvel::editor
