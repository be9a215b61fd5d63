#include "diag/redact.hpp"

#include <re2/re2.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "base/text.hpp"

namespace korvel::diag {
namespace {

constexpr std::string_view kMask = "***";

std::string replaceAll(std::string_view text, const RE2& re, std::string_view rewrite) {
  std::string out(text);
  RE2::GlobalReplace(&out, re, rewrite);
  return out;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

std::size_t indentOf(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// A key that starts the line's content (after indentation and list dashes),
// not one mentioned in a comment or inside a value.
bool startsContent(std::string_view beforeKey) {
  for (char c : beforeKey)
    if (c != ' ' && c != '\t' && c != '-') return false;
  return true;
}

}  // namespace

std::string maskEmails(std::string_view text) {
  static const RE2 kEmail(R"([A-Za-z0-9._%+\-]+@([A-Za-z0-9.\-]+\.[A-Za-z]{2,}))");
  return replaceAll(text, kEmail, R"(***@\1)");
}

std::string maskEmail(std::string_view address) {
  address = text::trim(address);
  if (address.empty()) return {};
  const auto at = address.rfind('@');
  if (at == std::string_view::npos) return std::string(kMask);
  return std::string(kMask) + std::string(address.substr(at));
}

std::string redactText(std::string_view text) {
  // The value: a double-quoted text (escapes allowed, an unclosed one runs to
  // the line end), a single-quoted text, or a run up to a blank , ; or }.
  static const RE2 kKeyValue(
      R"re((?i)("?(?:password|passwd|pwd|pass|secret|token|apikey|api_key)"?[ \t]*[:=][ \t]*))re"
      R"re((?:"(?:[^"\\\n]|\\.)*"?|'[^'\n]*'?|[^\s,;}]+))re");
  return maskEmails(replaceAll(text, kKeyValue, R"(\1***)"));
}

std::string redactYAML(std::string_view text) {
  static const RE2 kSecretKey(
      R"((?i)([\w.\-]*(?:password|passwd|secret|token|apikey)[\w.\-]*):(?:[ \t]*$|[ \t]+(\S.*)$))");
  std::string out;
  out.reserve(text.size());
  // Lines indented deeper than a secret key belong to its value (block
  // scalars, continued plain or quoted scalars).
  std::optional<std::size_t> valueDeeperThan;
  bool first = true;
  for (std::string_view line : splitLines(text)) {
    if (!first) out += '\n';
    first = false;
    if (valueDeeperThan) {
      const std::size_t indent = indentOf(line);
      if (indent == line.size()) {  // blank lines inside a block scalar
        out += line;
        continue;
      }
      if (indent > *valueDeeperThan) {
        out += line.substr(0, indent);
        out += kMask;
        continue;
      }
      valueDeeperThan.reset();
    }
    re2::StringPiece key, value;
    if (!RE2::PartialMatch(line, kSecretKey, &key, &value)) {
      out += line;
      continue;
    }
    const auto keyAt = static_cast<std::size_t>(key.data() - line.data());
    if (value.empty()) {
      out += line;
    } else {
      const auto valueAt = static_cast<std::size_t>(value.data() - line.data());
      out += line.substr(0, valueAt);
      out += kMask;
    }
    if (startsContent(line.substr(0, keyAt))) valueDeeperThan = keyAt;
  }
  return maskEmails(out);
}

std::string redactSCPI(std::string_view text) {
  static const RE2 kPasswordCommand(R"((?i)([A-Za-z0-9:*]*PASS[A-Za-z0-9:*]*[ \t]+)[^\n]*)");
  return maskEmails(replaceAll(text, kPasswordCommand, R"(\1***)"));
}

bool asksForPassword(std::string_view command) {
  static const RE2 kPasswordQuery(R"((?i)[A-Za-z0-9:*]*PASS[A-Za-z0-9:*]*\?)");
  return RE2::PartialMatch(command, kPasswordQuery);
}

Config redactConfig(const Config& config) {
  Config masked = config;
  if (!masked.SMTP.Password.empty()) masked.SMTP.Password = std::string(kMask);
  masked.SMTP.Sender = maskEmail(masked.SMTP.Sender);
  for (auto& recipient : masked.SMTP.Recipients) recipient = maskEmail(recipient);
  return masked;
}

}  // namespace korvel::diag
