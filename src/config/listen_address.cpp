/*
 * Splits a host:port setting, checks both halves without any name lookup, and tells whether the
 * resulting host is a loopback address.
 */
#include "config/listen_address.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <charconv>

namespace korvel {

Result<ListenAddress> parseListenAddress(std::string_view text) {
  const auto bad = [&](std::string_view why) {
    return fail(ErrorKind::Invalid,
                fmt::format("metrics.listen \"{}\": {} (expected host:port, e.g. 127.0.0.1:9464)",
                            text, why));
  };
  // The last colon is the separator, since an IPv6 host has colons of its own: "[::1]:9464" gives
  // "[::1]" and "9464".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return bad("no port");
  std::string_view host = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string_view::npos)
    return bad("an IPv6 address goes in brackets");
  int port = -1;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The end check refuses trailing text: "94x" parses as 94 but stops before the x. An empty port
  // fails through ec.
  if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535)
    return bad("the port must be a number from 0 to 65535");
  const std::string h(host);
  in_addr v4{};
  in6_addr v6{};
  if (h != "localhost" && ::inet_pton(AF_INET, h.c_str(), &v4) != 1 &&
      ::inet_pton(AF_INET6, h.c_str(), &v6) != 1)
    return bad("the host must be an IP address or localhost");
  return ListenAddress{h, port};
}

bool isLoopback(const ListenAddress& address) {
  if (address.host == "localhost" || address.host == "::1") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, address.host.c_str(), &v4) == 1 &&
         (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace korvel
