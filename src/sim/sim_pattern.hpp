#pragma once
// Command templates of a device profile turned into regular expressions that
// accept what an instrument would accept: short and long SCPI forms, any
// case, flexible blanks, 1/0 for ON/OFF, and the placeholders as named groups
// (ch, chname, value).
#include <string>
#include <string_view>

namespace korvel::sim {

// The regular-expression body for literal template text (no placeholders).
std::string simLiteral(std::string_view text);

// "(?i)^<body>$" for a template; empty when the trimmed template is empty.
std::string simPattern(std::string_view tmpl);

}  // namespace korvel::sim
