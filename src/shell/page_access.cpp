/*
 * Decides by a random token whether a request may use the page server. carriesToken looks for the
 * token in a raw request head, while refusal judges header values already taken apart and also
 * checks the host and origin. Both compare through tokenMatches, and both find the cookie under
 * the name that cookie() gave it.
 */
#include "shell/page_access.hpp"

#include <fmt/core.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

namespace korvel {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The next piece of text up to sep (which is dropped), or the rest.
std::string_view cut(std::string_view& text, char sep) {
  const auto end = text.find(sep);
  const std::string_view piece = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return piece;
}

// The value of one cookie in a Cookie header ("a=1; b=2").
std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::string_view pair = trimmed(cut(header, ';'));
    // The character after the name must be '=', so looking for korvel_token_80 does not match
    // korvel_token_8080=x. The size test comes first, so the index stays inside the pair.
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
      return pair.substr(name.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> newAccessToken() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return fail(ErrorKind::Other, "no random access token: the secure random generator failed");
  std::string token;
  // Two digits per byte keep leading zeros (0x0a becomes 0a), so 16 bytes give 32 characters.
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

// Browsers do not separate cookies by port, so the port in the name keeps servers on one host from
// overwriting each other's cookie.
std::string PageAccess::cookieName() const {
  return fmt::format("korvel_token_{}", port_);
}

std::string PageAccess::cookie() const {
  return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookieName(), token_);
}

// CRYPTO_memcmp reads as many bytes as it is told, so the lengths must be equal first. Its time
// does not depend on where the contents differ.
bool PageAccess::tokenMatches(std::string_view presented) const {
  return presented.size() == token_.size() &&
         CRYPTO_memcmp(presented.data(), token_.data(), token_.size()) == 0;
}

bool PageAccess::carriesToken(std::string_view head) const {
  // For "GET /app?t=abc&x=1 HTTP/1.1" the cuts leave t=abc&x=1 as the query. A target without a
  // question mark leaves it empty.
  std::string_view target = cut(head, '\n');
  cut(target, ' ');  // the method
  target = cut(target, ' ');
  cut(target, '?');
  std::string_view query = cut(target, '#');
  while (!query.empty()) {
    const std::string_view param = cut(query, '&');
    if (param.starts_with("t=") && tokenMatches(param.substr(2))) return true;
  }
  const std::string name = cookieName();
  while (!head.empty()) {
    std::string_view line = cut(head, '\n');
    // trimmed strips only spaces and tabs, so a carriage return left here would keep a right token
    // from matching.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view field = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (equalsIgnoringCase(field, "X-Korvel-Token") && tokenMatches(value)) return true;
    if (equalsIgnoringCase(field, "Cookie")) {
      const auto fromCookie = cookieValue(value, name);
      if (fromCookie && tokenMatches(*fromCookie)) return true;
    }
  }
  return false;
}

// Returns the reason for refusing, or nullopt when the request may pass. Origin is checked only
// for a POST that sends one. With port 8080, Host localhost:8080 passes and plain localhost does
// not.
std::optional<std::string> PageAccess::refusal(std::string_view method, std::string_view host,
                                               std::string_view origin,
                                               std::string_view cookieHeader,
                                               std::string_view tokenHeader) const {
  const std::string port = std::to_string(port_);
  if (!equalsIgnoringCase(host, "127.0.0.1:" + port) &&
      !equalsIgnoringCase(host, "localhost:" + port))
    return fmt::format("refused: the Host header must be 127.0.0.1:{0} or localhost:{0}", port);
  if (method == "POST" && !origin.empty() &&
      !equalsIgnoringCase(origin, "http://127.0.0.1:" + port) &&
      !equalsIgnoringCase(origin, "http://localhost:" + port))
    return std::string("refused: request from another origin");
  const auto fromCookie = cookieValue(cookieHeader, cookieName());
  if (!(fromCookie && tokenMatches(*fromCookie)) && !tokenMatches(tokenHeader))
    return std::string("refused: missing or wrong access token");
  return std::nullopt;
}

}  // namespace korvel
