/*
 * Checks how PageAccess, built from a port and a token, decides about requests. refusal judges
 * header values that are already separated and returns a reason or nothing, while carriesToken
 * searches the raw text of a request head and answers yes or no. Both run over tables whose case
 * names appear in the failure output.
 */
#include "shell/page_access.hpp"

#include <gtest/gtest.h>

#include <set>

namespace korvel {
namespace {

TEST(PageAccess, TokensAre128RandomBitsInHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto token = newAccessToken();
    ASSERT_TRUE(token.has_value());
    // 32 hex digits of 4 bits each make 128 bits.
    EXPECT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    seen.insert(*token);
  }
  // A set drops duplicates, so 50 entries mean that no token came twice.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(PageAccess, CookieIsHttpOnlyStrictAndNamedAfterThePort) {
  // Browsers do not separate cookies by port, so the port in the name keeps runs on different
  // ports from overwriting each other's cookie.
  const PageAccess access(4711, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(access.cookie(),
            "korvel_token_4711=00112233445566778899aabbccddeeff; Path=/; HttpOnly; "
            "SameSite=Strict");
}

TEST(PageAccess, RefusesEverythingButOwnHostOwnOriginAndTheToken) {
  const std::string token = "00112233445566778899aabbccddeeff";
  // Differs from the token in its last digit only, so a comparison that stops early would accept
  // it.
  const std::string other = "00112233445566778899aabbccddeefe";
  const PageAccess access(4711, token);
  const std::string cookie = "korvel_token_4711=" + token;
  const char* kHost = "refused: the Host header must be 127.0.0.1:4711 or localhost:4711";
  const char* kOrigin = "refused: request from another origin";
  const char* kToken = "refused: missing or wrong access token";

  struct Case {
    const char* name;
    std::string method, host, origin, cookieHeader, tokenHeader;
    const char* refusal;  // nullptr: allowed
  };
  // The host cases carry the right token and are still refused for their host, so a good token
  // does not make up for a wrong Host. The foreign origins likewise come with a valid cookie. An
  // origin must match in scheme, host and port, but it counts for POST and not for GET. The
  // cookie's name must match whole: neither port 4712 nor a leading x will do.
  const Case cases[] = {
      {"token header", "POST", "127.0.0.1:4711", "", "", token, nullptr},
      {"cookie", "POST", "127.0.0.1:4711", "", cookie, "", nullptr},
      {"cookie among others", "GET", "localhost:4711", "", "a=1; " + cookie + "; b=2", "", nullptr},
      {"host name case", "GET", "LocalHost:4711", "", "", token, nullptr},
      {"own origin", "POST", "127.0.0.1:4711", "http://127.0.0.1:4711", cookie, "", nullptr},
      {"own origin by name", "POST", "localhost:4711", "http://localhost:4711", cookie, "",
       nullptr},
      {"GET ignores origin", "GET", "127.0.0.1:4711", "http://evil.example", cookie, "", nullptr},
      {"nothing", "POST", "127.0.0.1:4711", "", "", "", kToken},
      {"wrong token", "POST", "127.0.0.1:4711", "", "korvel_token_4711=" + other, other, kToken},
      {"token prefix", "POST", "127.0.0.1:4711", "", "", token.substr(0, 31), kToken},
      {"cookie of another run's port", "POST", "127.0.0.1:4711", "", "korvel_token_4712=" + token,
       "", kToken},
      {"cookie name as suffix", "POST", "127.0.0.1:4711", "", "xkorvel_token_4711=" + token, "",
       kToken},
      {"rebound host name", "GET", "evil.example:4711", "", cookie, token, kHost},
      {"other port", "GET", "127.0.0.1:4712", "", cookie, token, kHost},
      {"no port", "GET", "localhost", "", cookie, token, kHost},
      {"no host", "GET", "", "", cookie, token, kHost},
      {"foreign origin", "POST", "127.0.0.1:4711", "http://evil.example", cookie, "", kOrigin},
      {"own host other port", "POST", "127.0.0.1:4711", "http://127.0.0.1:4712", cookie, "",
       kOrigin},
      {"https origin", "POST", "127.0.0.1:4711", "https://127.0.0.1:4711", cookie, "", kOrigin},
      {"opaque origin", "POST", "127.0.0.1:4711", "null", cookie, "", kOrigin},
  };
  for (const auto& c : cases) {
    auto why = access.refusal(c.method, c.host, c.origin, c.cookieHeader, c.tokenHeader);
    if (c.refusal)
      EXPECT_EQ(why.value_or("(allowed)"), c.refusal) << c.name;
    else
      EXPECT_FALSE(why.has_value()) << c.name << ": " << *why;
  }
}

TEST(PageAccess, FindsTheTokenInARawRequestHead) {
  const std::string token = "00112233445566778899aabbccddeeff";
  const std::string other = "00112233445566778899aabbccddeefe";
  const PageAccess access(4711, token);
  struct Case {
    const char* name;
    std::string head;
    bool carries;
  };
  // The token counts in its own header, in the cookie of this port, or as the parameter t in the
  // address. Header names match in either case, blanks around the value are ignored, and a bare LF
  // ends a line as well. The same digits elsewhere do not count: in the path, behind a # sign,
  // under a parameter such as tt, or after the HTTP version in the request line.
  const Case cases[] = {
      {"token header", "POST /api/call/A HTTP/1.1\r\nHost: x\r\nX-Korvel-Token: " + token, true},
      {"header name case, blanks", "GET /api/events HTTP/1.1\r\nx-korvel-token:  " + token + " ",
       true},
      {"cookie", "GET / HTTP/1.1\r\nCookie: a=1; korvel_token_4711=" + token + "; b=2", true},
      {"address parameter", "GET /?x=1&t=" + token + " HTTP/1.1\r\nHost: x", true},
      {"lines ended by LF only", "GET / HTTP/1.1\nCookie: korvel_token_4711=" + token, true},
      {"nothing", "POST /api/call/A HTTP/1.1\r\nHost: x", false},
      {"wrong token", "POST /api/call/A HTTP/1.1\r\nX-Korvel-Token: " + other, false},
      {"token as another header", "POST /api/call/A HTTP/1.1\r\nX-Other: " + token, false},
      {"token in the path", "GET /" + token + " HTTP/1.1\r\nHost: x", false},
      {"another run's cookie", "GET / HTTP/1.1\r\nCookie: korvel_token_4712=" + token, false},
      {"parameter of another name", "GET /?tt=" + token + " HTTP/1.1", false},
      {"parameter after the fragment", "GET /#t=" + token + " HTTP/1.1", false},
      {"token in the request line only", "GET / HTTP/1.1 X-Korvel-Token: " + token, false},
  };
  for (const auto& c : cases) EXPECT_EQ(access.carriesToken(c.head), c.carries) << c.name;
}

}  // namespace
}  // namespace korvel
