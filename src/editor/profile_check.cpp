/*
 * Turns a profile text into the report the editor shows. checkProfile stops at a blank text or a
 * parse error and leaves ok false; once the text parses, ok is true whatever else turns up, and
 * issues, unknown keys, form values and the identity match are added to it.
 */
#include "editor/profile_check.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "i18n/translator.hpp"

namespace korvel::editor {

namespace {

std::string withoutPrefix(std::string text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}

}  // namespace

std::string parserMessage(const Error& err) {
  return withoutPrefix(err.text(), std::string(kProfileSource) + ": ");
}

int errorLine(std::string_view message) {
  for (std::size_t at = message.find("line "); at != std::string_view::npos;
       at = message.find("line ", at + 1)) {
    const char* first = message.data() + at + 5;
    const char* last = message.data() + message.size();
    int line = 0;
    auto [end, ec] = std::from_chars(first, last, line);
    if (ec == std::errc() && end != first) return line;
  }
  return 0;
}

ProfileCheck checkProfile(std::string_view text, std::string_view idn, const Translator& tr) {
  ProfileCheck check;
  if (text::trim(text).empty()) {
    check.error = tr.Tr("dev.check.empty");
    return check;
  }
  std::vector<std::string> unknown;
  auto parsed = ParseSCPIConfig(text, kProfileSource, &unknown);
  if (!parsed) {
    check.error = parserMessage(parsed.error());
    check.line = errorLine(check.error);
    return check;
  }
  check.ok = true;
  check.name = parsed->DisplayName();
  const std::string prefix = check.name + ": ";
  // The name has its own field, so it is cut from the front of the issues that carry it.
  for (const std::string& issue : parsed->Validate())
    check.issues.push_back(withoutPrefix(issue, prefix));
  std::ranges::sort(unknown);
  check.unknown = std::move(unknown);
  check.form = formFromConfig(*parsed);
  check.idn = std::string(text::trim(idn));
  // With no identity, idnMatch keeps its default false.
  if (!check.idn.empty()) check.idnMatch = parsed->MatchesIDN(check.idn);
  return check;
}

void to_json(nlohmann::json& j, const ProfileCheck& check) {
  j = {{"ok", check.ok},         {"error", check.error},      {"line", check.line},
       {"issues", check.issues}, {"unknown", check.unknown},  {"name", check.name},
       {"idn", check.idn},       {"idnMatch", check.idnMatch}};
  if (check.form) j["form"] = *check.form;
}

}  // namespace korvel::editor
