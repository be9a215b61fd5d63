#pragma once
// Writing a form into a hand-written profile without re-serialising it: the
// form is compared with what the text says, and only the lines of the fields
// that changed are rewritten in place; every other line, comment and blank
// stays as it is. Keys are found through the parser's marks (line and column),
// so a key inside a comment or a block scalar is never taken for one. The
// result must read back exactly as the form, otherwise nothing is returned.
#include <optional>
#include <string>
#include <string_view>

#include "editor/profile_form.hpp"

namespace korvel::editor {

// Why a field cannot be changed safely where the text has it.
enum class Obstacle {
  Alias,   // its value (or the block holding it) is an alias of a value elsewhere
  Anchor,  // its value is an anchor that other places of the file use
  Flow,    // it stands in a flow mapping ({…}) that lines cannot be added to
  Layout,  // its key is written in a form the line rules do not handle
};

struct Refusal {
  std::string field;  // the form field ("maxVoltage", "cmd.read_ovp", "reg.kind")
  std::string key;    // where it lives ("device.max_voltage", "read_ovp")
  Obstacle why = Obstacle::Layout;
};

struct FormPatch {
  std::string text;                // the verified patched text (when error is empty)
  std::string error;               // why nothing was patched (English)
  std::optional<Refusal> refusal;  // set when a field cannot be changed safely
  bool ok() const { return error.empty(); }
};

// Patches text (a device profile, "\r\n" read as "\n") with the form. A text
// that does not parse returns the parser's error; a changed field that cannot
// be written safely is refused; a patched text that does not read back as the
// normalised form is an "internal:" error. An unchanged form gives the text
// back (with "\n" line breaks).
FormPatch applyForm(std::string_view text, const ProfileForm& form);

// The lines of a new regulation_mode block for a normalised indicator.
std::vector<std::string> regulationLines(const RegulationForm& regulation);

// The YAML renderings of form values: a double-quoted scalar; the shortest
// decimal that reads back as the same number (no exponent); bracketed lists.
std::string yamlString(std::string_view text);
std::string yamlFloat(double value);
std::string yamlStringList(const std::vector<std::string>& list);
std::string yamlFloatList(const std::vector<double>& list);

}  // namespace korvel::editor
