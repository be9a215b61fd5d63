#pragma once
// Who may use the page server's API: the holder of this run's random token,
// talking to this server by its own name, from its own origin.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace korvel {

// A fresh token of 128 random bits from the system's secure generator, as hex.
[[nodiscard]] Result<std::string> newAccessToken();

class PageAccess {
 public:
  PageAccess(int port, std::string token) : port_(port), token_(std::move(token)) {}

  const std::string& token() const { return token_; }
  // Set-Cookie value handing the token to the page. The cookie's name carries
  // the port: browsers share cookies between ports of one host, and two runs
  // must not overwrite each other's token.
  std::string cookie() const;
  // Compares in constant time.
  bool tokenMatches(std::string_view presented) const;
  // Whether a raw request head (request line and header lines) presents the
  // token: in the X-Korvel-Token header, in the cookie or as the t parameter
  // of the address. This only sorts connections, so that strangers never take
  // the workers of the page; what a request may do is decided by refusal() on
  // the parsed request.
  bool carriesToken(std::string_view head) const;

  // Why an API request is refused, or nothing when it may pass. Empty texts
  // stand for absent headers.
  std::optional<std::string> refusal(std::string_view method, std::string_view host,
                                     std::string_view origin, std::string_view cookieHeader,
                                     std::string_view tokenHeader) const;

 private:
  std::string cookieName() const;

  int port_;
  std::string token_;
};

}  // namespace korvel
