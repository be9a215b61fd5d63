/*
 * Delivers one mail over SMTP: it dials the server, sets up TLS where the port or the server's
 * offer calls for it, logs in if there is a password, and hands over envelope and text. deliver
 * runs the sequence and turns the first failing step into a message key with its detail. It speaks
 * through Dialogue, which pairs commands with expected reply codes, and Dialogue uses Wire, which
 * moves bytes over a non-blocking socket under deadlines. The extensions from the latest EHLO
 * decide about STARTTLS and AUTH, so the greeting comes before both and is repeated after a
 * STARTTLS handshake.
 */
#include "mail/smtp.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <variant>

#include "base/text.hpp"
#include "mail/base64.hpp"
#include "session/fd_wait.hpp"
#include "session/tcp_connection.hpp"

namespace korvel::mail {

namespace {

using Deadline = session::Clock::time_point;

// Limit for received bytes that hold no line end yet. It is tested before each read of up to 4096
// bytes, so a buffer of 65536 can still grow to 69632.
constexpr std::size_t kMaxReply = 64 * 1024;

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// The newest OpenSSL error of this thread, or fallback.
std::string sslErrorText(const char* fallback) {
  const unsigned long e = ERR_get_error();
  // SSL_get_error also looks at this queue, so entries left behind would distort the verdict on a
  // later call.
  ERR_clear_error();
  if (e == 0) return fallback;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// A code of 0 means that no line has been taken in yet; readReply relies on this to recognise the
// first one. text() serves as the error detail when the code is not the wanted one.
struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // texts after the code
  std::string text() const {
    std::string out = std::to_string(code);
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? " " : "\n") + lines[i];
    return out;
  }
};

// The connection to the server: plain until TLS is started on it.
class Wire {
 public:
  // Takes ownership of fd, which the destructor closes. In non-blocking mode reads and writes
  // return at once, so all waiting happens in waitFor, where the deadline applies.
  Wire(int fd, SmtpTimeouts timeouts) : fd_(fd), timeouts_(timeouts) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Wire() {
    // The TLS session refers to the descriptor, so it is freed before the close.
    ssl_.reset();
    ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  // True only after a completed handshake, because startTls stores the session in ssl_ as its last
  // act.
  bool encrypted() const { return ssl_ != nullptr; }

  // TLS client handshake; the certificate must chain to a trusted root and
  // name server.
  std::optional<std::string> startTls(const std::string& server) {
    // Bytes buffered by now arrived in plain text; if kept, they would be read later as the first
    // reply of the encrypted session.
    if (!buffered_.empty()) return "server sent data before the TLS handshake";
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_) return sslErrorText("cannot make a TLS context");
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
    // SSL_VERIFY_PEER makes the handshake itself fail on a bad certificate, so success below
    // includes the checks of chain and name.
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx_.get()) != 1)
      return sslErrorText("cannot load the trust store");
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx_.get()));
    if (!ssl) return sslErrorText("cannot make a TLS session");
    SSL_set_fd(ssl.get(), fd_);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address literal is matched against the certificate's IP entries. Anything else is set as
    // the host name to check and also sent as SNI, which carries names but not addresses.
    const bool ip = X509_VERIFY_PARAM_set1_ip_asc(param, server.c_str()) == 1;
    if (!ip) {
      if (SSL_set1_host(ssl.get(), server.c_str()) != 1) return "invalid server name";
      SSL_set_tlsext_host_name(ssl.get(), server.c_str());
    }
    ERR_clear_error();
    const Deadline deadline = session::Clock::now() + timeouts_.connect;
    // SSL_connect is repeated after each wait until it finishes. The one deadline covers the whole
    // handshake, however many rounds it takes.
    for (;;) {
      const int rc = SSL_connect(ssl.get());
      if (rc == 1) break;
      const int why = SSL_get_error(ssl.get(), rc);
      if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
        if (auto e = waitFor(why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "handshake"))
          return e;
        continue;
      }
      // Looked at first, so that a rejected certificate is reported with its own reason and not as
      // a general handshake failure.
      const long verify = SSL_get_verify_result(ssl.get());
      if (verify != X509_V_OK) {
        ERR_clear_error();
        return fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify));
      }
      if (why == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
        return errno != 0 ? std::string(std::strerror(errno))
                          : "connection closed during handshake";
      return sslErrorText("handshake failed");
    }
    ssl_ = std::move(ssl);
    return std::nullopt;
  }

  // Sends all of data or returns an error text, in which case a part may already have gone out.
  // Each round tries first and waits only when no bytes were taken.
  std::optional<std::string> write(std::string_view data) {
    Deadline deadline = session::Clock::now() + timeouts_.reply;
    while (!data.empty()) {
      std::size_t n = 0;
      short wait = POLLOUT;
      if (ssl_) {
        ERR_clear_error();
        const int rc = SSL_write_ex(ssl_.get(), data.data(), data.size(), &n) == 1 ? 1 : 0;
        if (rc == 0) {
          const int why = SSL_get_error(ssl_.get(), 0);
          // TLS may have to read before it can write, so the wait follows what the session asks
          // for. data stays unchanged until bytes are taken, since OpenSSL expects the same buffer
          // on a retry.
          if (why == SSL_ERROR_WANT_READ)
            wait = POLLIN;
          else if (why != SSL_ERROR_WANT_WRITE)
            return sslErrorText("write failed");
        }
      } else {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE,
        // which ends the process by default.
        const ssize_t w = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (w > 0)
          n = std::size_t(w);
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
          return fmt::format("write: {}", std::strerror(errno));
      }
      if (n > 0) {
        data.remove_prefix(n);
        // The time-out bounds a stall, not a long message.
        deadline = session::Clock::now() + timeouts_.reply;
        continue;
      }
      if (auto e = waitFor(wait, deadline, "write")) return e;
    }
    return std::nullopt;
  }

  // One reply, possibly of several lines ("250-…" up to "250 …"), within
  // the reply time-out or the given shorter one.
  std::variant<Reply, std::string> readReply(
      std::optional<std::chrono::milliseconds> within = std::nullopt) {
    // One deadline covers all lines of the reply. The given time can only shorten it: with a reply
    // time-out of 3 s, passing 5 s changes nothing.
    const Deadline deadline =
        session::Clock::now() + std::min(timeouts_.reply, within.value_or(timeouts_.reply));
    Reply reply;
    for (;;) {
      auto line = readLine(deadline);
      if (auto* err = std::get_if<std::string>(&line)) return *err;
      const std::string& l = std::get<0>(line).text;
      // Accepts three digits followed by nothing, a space or a hyphen. The digit test also means
      // that stoi below cannot throw.
      if (l.size() < 3 || !std::isdigit(static_cast<unsigned char>(l[0])) ||
          !std::isdigit(static_cast<unsigned char>(l[1])) ||
          !std::isdigit(static_cast<unsigned char>(l[2])) ||
          (l.size() > 3 && l[3] != ' ' && l[3] != '-'))
        return fmt::format("short response: {}", l.substr(0, 200));
      const int code = std::stoi(l.substr(0, 3));
      if (reply.code != 0 && code != reply.code)
        return fmt::format("mismatched codes in a multi-line response: {}", l.substr(0, 200));
      reply.code = code;
      // "250-SIZE 1000" adds "SIZE 1000" and the loop goes on; a bare "250" adds an empty text and
      // ends the reply.
      reply.lines.push_back(l.size() > 4 ? l.substr(4) : "");
      if (l.size() <= 3 || l[3] == ' ') return reply;
    }
  }

 private:
  // Gives the text a type of its own, so that the result variant can tell a line from an error
  // string.
  struct Line {
    std::string text;
  };

  // Looks in the buffer before reading. What follows the line end stays there for the next call,
  // so several lines from one chunk need no further read. A lone LF ends a line just as CRLF does.
  std::variant<Line, std::string> readLine(Deadline deadline) {
    for (;;) {
      if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return Line{std::move(line)};
      }
      if (buffered_.size() > kMaxReply) return "response line too long";
      char chunk[4096];
      std::size_t n = 0;
      short wait = POLLIN;
      if (ssl_) {
        ERR_clear_error();
        if (SSL_read_ex(ssl_.get(), chunk, sizeof chunk, &n) != 1) {
          const int why = SSL_get_error(ssl_.get(), 0);
          if (why == SSL_ERROR_ZERO_RETURN) return "connection closed by server";
          if (why == SSL_ERROR_WANT_WRITE)
            wait = POLLOUT;
          else if (why == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
            return "connection closed by server";
          else if (why != SSL_ERROR_WANT_READ)
            return sslErrorText("read failed");
        }
      } else {
        const ssize_t r = ::recv(fd_, chunk, sizeof chunk, 0);
        if (r == 0) return "connection closed by server";
        if (r > 0)
          n = std::size_t(r);
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
          return fmt::format("read: {}", std::strerror(errno));
      }
      if (n > 0) {
        buffered_.append(chunk, n);
        continue;
      }
      if (auto e = waitFor(wait, deadline, "read")) return *e;
    }
  }

  // Above 0 the socket is ready, 0 means the deadline has passed, and below 0 errno holds the
  // cause. The step's name leads the text, as in "read: i/o timeout".
  std::optional<std::string> waitFor(short events, Deadline deadline, const char* what) {
    const int r = session::waitReady(fd_, events, deadline);
    if (r > 0) return std::nullopt;
    if (r == 0) return fmt::format("{}: i/o timeout", what);
    return fmt::format("{}: {}", what, std::strerror(errno));
  }

  int fd_;
  SmtpTimeouts timeouts_;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
  // Empty while the connection is plain; reading and writing choose their path by it.
  std::unique_ptr<SSL, SslFree> ssl_;
  std::string buffered_;
};

// The dialogue on an open wire, each step's failure with its key.
class Dialogue {
 public:
  // Keeps references only, so wire and job must outlive the dialogue.
  Dialogue(Wire& wire, const SmtpJob& job) : wire_(wire), job_(job) {}

  // A command and its reply; an error text unless the reply's code is want
  // (three digits) or lies in its range (two digits: 25 = 250..259).
  std::optional<std::string> command(std::string_view line, int want, Reply* out = nullptr,
                                     std::optional<std::chrono::milliseconds> within = {}) {
    // Sender and recipient addresses are put into command lines, and a line break inside one would
    // reach the server as a further command.
    if (line.find_first_of("\r\n") != std::string_view::npos)
      return "a command line must not contain CR or LF";
    if (auto e = wire_.write(std::string(line) + "\r\n")) return e;
    auto r = wire_.readReply(within);
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    Reply& reply = std::get<Reply>(r);
    // A want of 25 accepts 251, since 251 / 10 is 25; a want of 250 rejects it.
    if (want < 100 ? reply.code / 10 != want : reply.code != want) return reply.text();
    if (out) *out = std::move(reply);
    return std::nullopt;
  }

  // A reply without a command (the greeting).
  std::optional<std::string> expect(int want) {
    auto r = wire_.readReply();
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    if (std::get<Reply>(r).code != want) return std::get<Reply>(r).text();
    return std::nullopt;
  }

  // EHLO, falling back to HELO; remembers the offered extensions.
  std::optional<std::string> hello() {
    Reply reply;
    auto e = command("EHLO localhost", 250, &reply);
    if (!e) {
      extensions_.clear();
      for (std::size_t i = 1; i < reply.lines.size(); ++i)
        extensions_.push_back(text::toUpper(text::trim(reply.lines[i])));
      return std::nullopt;
    }
    // HELO offers no extensions, and none from an earlier greeting may linger.
    extensions_.clear();
    return command("HELO localhost", 250);
  }

  // The extension's line ("AUTH PLAIN LOGIN" for "AUTH"), if offered.
  std::optional<std::string> extension(std::string_view name) const {
    // The name must be the whole entry or end at a space: "AUTH" finds "AUTH PLAIN" but not
    // "AUTHX". It has to be given in upper case, like the stored entries.
    for (const auto& ext : extensions_)
      if (ext == name ||
          (ext.starts_with(name) && ext.size() > name.size() && ext[name.size()] == ' '))
        return ext;
    return std::nullopt;
  }

  // Sends the credentials in one step, as an empty authorization identity, the sender and the
  // password, each of the last two preceded by a NUL. Base64 hides nothing, so a plain connection
  // is refused unless the server is this machine. Only the presence of AUTH is checked, not
  // whether PLAIN is among its methods.
  std::optional<std::string> authPlain() {
    if (!wire_.encrypted() && !isLocalHost(job_.server)) return "unencrypted connection";
    if (!extension("AUTH")) return "server doesn't support AUTH";
    std::string credentials;
    credentials += '\0';
    credentials += job_.sender;
    credentials += '\0';
    credentials += job_.password;
    auto e = command("AUTH PLAIN " + base64(credentials), 235);
    if (e && e->starts_with("334")) {
      // A challenge after the initial response: cancel the exchange.
      (void)command("*", 501);
      return "unexpected server challenge";
    }
    return e;
  }

 private:
  Wire& wire_;
  const SmtpJob& job_;
  std::vector<std::string> extensions_;
};

}  // namespace

bool isLocalHost(std::string_view server) {
  return text::equalFold(server, "localhost") || server == "127.0.0.1" || server == "::1";
}

// Prepares the text for DATA, where a line with a single dot ends the mail: a dot at a line start
// is doubled and a bare LF becomes CRLF. The lines ".a" and "b", joined by LF, come out as "..a"
// and "b", each ended by CRLF.
std::string dotStuff(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  bool lineStart = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (lineStart && c == '.') out += '.';
    if (c == '\n' && (i == 0 || message[i - 1] != '\r')) out += '\r';
    out += c;
    lineStart = c == '\n';
  }
  // The closing dot that deliver sends next must stand at the start of a line. An empty message
  // becomes one empty line.
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out;
}

// Returns nothing on success, otherwise the key of the failed step with its detail, plus the
// address for a refused recipient. Every return after the dial closes the socket through Wire's
// destructor.
std::optional<SmtpFailure> deliver(const SmtpJob& job, std::string_view message,
                                   const SmtpTimeouts& timeouts) {
  auto failure = [](std::string key, std::string detail, std::string address = {}) {
    return std::optional<SmtpFailure>(
        SmtpFailure{std::move(key), std::move(detail), std::move(address)});
  };
  const bool implicitTls = job.port == 465;
  const std::string address = session::joinHostPort(job.server, job.port);

  auto fd = session::dialSocket(address, timeouts.connect);
  if (!fd) return failure(implicitTls ? "error.tls" : "error.smtpdial", fd.error().text());
  Wire wire(*fd, timeouts);
  Dialogue smtp(wire, job);

  if (implicitTls) {
    if (auto e = wire.startTls(job.server)) return failure("error.tls", *e);
    if (auto e = smtp.expect(220)) return failure("error.smtpclient", *e);
  } else if (auto e = smtp.expect(220)) {
    return failure("error.smtpdial", *e);
  }

  // A failed greeting by EHLO/HELO is reported by the step that needs it.
  std::optional<std::string> helloError = smtp.hello();
  // STARTTLS is used whenever it is offered on a connection that began in plain text. The greeting
  // is repeated afterwards because the server may offer other extensions under TLS, often AUTH
  // among them.
  if (!implicitTls && !helloError && smtp.extension("STARTTLS")) {
    if (auto e = smtp.command("STARTTLS", 220)) return failure("error.starttls", *e);
    if (auto e = wire.startTls(job.server)) return failure("error.starttls", *e);
    if (auto e = smtp.hello()) return failure("error.starttls", *e);
  }

  // Without a password the login is left out, and the mail goes on even over a plain connection.
  if (!job.password.empty()) {
    if (helloError) return failure("error.smtpauth", *helloError);
    if (auto e = smtp.authPlain()) return failure("error.smtpauth", *e);
  }
  if (helloError) return failure("error.smtpmail", *helloError);
  if (auto e = smtp.command("MAIL FROM:<" + job.sender + ">", 250))
    return failure("error.smtpmail", *e);
  // The first refused recipient ends the delivery before DATA, so the others get nothing either.
  for (const auto& rcpt : job.recipients) {
    if (auto e = smtp.command("RCPT TO:<" + rcpt + ">", 25))
      return failure("error.smtprcpt", *e, rcpt);
  }
  if (auto e = smtp.command("DATA", 354)) return failure("error.smtpdata", *e);
  if (auto e = wire.write(dotStuff(message))) return failure("error.smtpwrite", *e);
  if (auto e = smtp.command(".", 250)) return failure("error.smtpclose", *e);
  // The mail is accepted; a slow goodbye must not hold the caller long.
  (void)smtp.command("QUIT", 221, nullptr, std::chrono::seconds(5));
  return std::nullopt;
}

}  // namespace korvel::mail
