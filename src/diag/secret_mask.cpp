#include "diag/secret_mask.hpp"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "config/config_render.hpp"
#include "config/stored_password.hpp"

namespace korvel::diag {
namespace {

constexpr std::string_view kMask = "***";

std::string jsonInner(std::string_view value) {
  const std::string quoted = nlohmann::json(std::string(value))
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

std::string yamlInner(std::string_view value) {
  const std::string quoted = yq(value);
  return quoted.substr(1, quoted.size() - 2);
}

void replaceEvery(std::string& text, std::string_view secret) {
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kMask.size())) {
    text.replace(at, secret.size(), kMask);
  }
}

bool isEdgeFiller(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '"' || c == '\'';
}

// The shortest piece at a line's edge that counts as part of a secret of n
// characters: short enough that of any two pieces a secret is cut into, at
// least one is masked; at most three so a few matching letters are not
// masked everywhere.
std::size_t shortestPiece(std::size_t n) {
  return std::min<std::size_t>(3, (n + 1) / 2);
}

// Masks the start of line that is an end of secret and the end of line that
// is a beginning of it (blanks and quotes at the edges aside).
void maskEdges(std::string& line, std::string_view secret) {
  std::size_t from = 0, to = line.size();
  while (from < to && isEdgeFiller(line[from])) ++from;
  while (to > from && isEdgeFiller(line[to - 1])) --to;
  const std::string_view core(line.data() + from, to - from);
  const std::size_t longest = std::min(secret.size() - 1, core.size());
  std::size_t head = 0, tail = 0;
  for (std::size_t k = longest; k >= shortestPiece(secret.size()) && k > 0; --k)
    if (core.starts_with(secret.substr(secret.size() - k))) {
      head = k;
      break;
    }
  for (std::size_t k = longest; k >= shortestPiece(secret.size()) && k > 0; --k)
    if (core.ends_with(secret.substr(0, k))) {
      tail = k;
      break;
    }
  if (head + tail >= core.size() && (head > 0 || tail > 0)) {
    line.replace(from, core.size(), kMask);
    return;
  }
  if (tail > 0) line.replace(to - tail, tail, kMask);
  if (head > 0) line.replace(from, head, kMask);
}

}  // namespace

void SecretMask::set(const std::string& name, std::string_view value) {
  std::lock_guard lock(mu_);
  if (value.empty())
    values_.erase(name);
  else
    values_[name] = std::string(value);
  Forms forms;
  for (const auto& [_, secret] : values_)
    for (std::string form : {secret, jsonInner(secret), yamlInner(secret)})
      if (std::find(forms.begin(), forms.end(), form) == forms.end())
        forms.push_back(std::move(form));
  // A secret that contains another is masked first.
  std::sort(forms.begin(), forms.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  forms_ = std::make_shared<const Forms>(std::move(forms));
}

std::string SecretMask::mask(std::string_view text) const {
  std::shared_ptr<const Forms> forms;
  {
    std::lock_guard lock(mu_);
    forms = forms_;
  }
  std::string out(text);
  if (!forms || forms->empty()) return out;
  for (const auto& secret : *forms) replaceEvery(out, secret);

  std::string result;
  result.reserve(out.size());
  std::string_view rest = out;
  for (;;) {
    const auto end = rest.find('\n');
    std::string line(rest.substr(0, end));
    for (const auto& secret : *forms) maskEdges(line, secret);
    result += line;
    if (end == std::string_view::npos) break;
    result += '\n';
    rest.remove_prefix(end + 1);
  }
  return result;
}

void maskSmtpPassword(SecretMask& mask, const SMTPConfig& smtp) {
  const char* env = std::getenv(smtp.PasswordEnvName().c_str());
  mask.set("smtp.env", env ? env : "");
  mask.set("smtp.stored", smtp.Password);
  mask.set("smtp.clear", revealStoredPassword(smtp.Password).value_or(""));
}

}  // namespace korvel::diag
