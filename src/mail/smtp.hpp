#pragma once
// One SMTP dialogue that delivers one message: implicit TLS on port 465,
// otherwise plain with an upgrade by STARTTLS when the server offers it;
// TLS 1.2 or newer with the certificate checked against the system's trust
// store (SSL_CERT_FILE and SSL_CERT_DIR are honoured) and the server name.
// Every connect, handshake, reply and write is bounded by a time-out, so a
// silent server cannot hold the caller.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::mail {

struct SmtpTimeouts {
  std::chrono::milliseconds connect{15'000};  // TCP connect, and each TLS handshake
  std::chrono::milliseconds reply{60'000};    // each server reply; a write that makes no progress
};

struct SmtpJob {
  std::string server;  // host name or address; also the name the certificate must carry
  int port = 0;
  std::string sender;    // MAIL FROM, and the user name of PLAIN authentication
  std::string password;  // empty: no authentication
  std::vector<std::string> recipients;
};

// Where the dialogue failed: the catalogue key of that step ("error.tls",
// "error.smtprcpt", …), the underlying error's text and, for a refused
// recipient, its address. The text never holds the password.
struct SmtpFailure {
  std::string key;
  std::string detail;
  std::string address;
};

// Delivers message (CRLF lines; dot-stuffed here). None on success.
std::optional<SmtpFailure> deliver(const SmtpJob& job, std::string_view message,
                                   const SmtpTimeouts& timeouts = {});

// PLAIN credentials go in the clear only to these names.
bool isLocalHost(std::string_view server);

// The message with every line that starts with "." given another "." and
// bare line feeds made CRLF, ended by CRLF.
std::string dotStuff(std::string_view message);

}  // namespace korvel::mail
