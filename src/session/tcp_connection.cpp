/*
 * Dials a TCP address and wraps the connected socket. One deadline covers the name lookup and the
 * attempts on the resolved addresses, which are tried in order until one connects. Afterwards
 * reads are bounded by deadline_, an absolute time, while writes block until all data is handed to
 * the system. Closing sets fd_ to -1, which later reads and writes report as an error.
 */
#include "session/tcp_connection.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "session/fd_wait.hpp"

namespace korvel::session {

namespace {

struct HostPort {
  std::string host;
  std::string port;
};

// "[a:b]:80" gives host "a:b" and port "80". The port is not checked here; it goes to the lookup
// as text.
[[nodiscard]] Result<HostPort> splitHostPort(std::string_view address) {
  auto invalid = [](const char* why) { return fail(ErrorKind::Invalid, why); };
  std::size_t colon;
  std::string_view host;
  if (address.starts_with('[')) {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos) return invalid("missing ']' in address");
    host = address.substr(1, close - 1);
    colon = close + 1;
    if (colon >= address.size() || address[colon] != ':') return invalid("missing port in address");
  } else {
    colon = address.rfind(':');
    if (colon == std::string_view::npos) return invalid("missing port in address");
    host = address.substr(0, colon);
    // Without brackets it is unclear where the host ends, so "a:b:80" is refused.
    if (host.find(':') != std::string_view::npos) return invalid("too many colons in address");
  }
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

// Non-blocking connect on fd, waiting for the result until deadline.
[[nodiscard]] Status connectBefore(int fd, const ResolvedAddress& to, Clock::time_point deadline,
                                   const std::string& prefix) {
  // May succeed at once; EINPROGRESS is the usual answer of a non-blocking socket. On failure fd
  // stays open, and closing it is up to the caller.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.addr), to.addrlen) == 0) return ok();
  if (errno != EINPROGRESS) return fail(systemError(prefix, errno));
  const int ready = waitReady(fd, POLLOUT, deadline);
  if (ready < 0) return fail(systemError(prefix, errno));
  // The system's own word for a connect that got no answer.
  if (ready == 0) return fail(Error(ErrorKind::Timeout, prefix + ": i/o timeout", ETIMEDOUT));
  // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
  int soErr = 0;
  socklen_t len = sizeof soErr;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
  if (soErr != 0) return fail(systemError(prefix, soErr));
  return ok();
}

}  // namespace

// Counterpart of splitHostPort: a host containing colons gets brackets, so that its last part is
// not taken for the port.
std::string joinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// On success the caller owns the returned descriptor.
Result<int> dialSocket(std::string_view address, std::chrono::milliseconds timeout,
                       std::stop_token stop, NameResolver& resolver) {
  const std::string prefix = fmt::format("dial tcp {}", address);
  auto hp = splitHostPort(address);
  if (!hp) return fail(Error::prefixed(prefix, hp.error()));
  // Shared by all steps: of 5 s, a lookup taking 2 s leaves 3 s for all the connects together.
  const auto deadline = Clock::now() + timeout;

  // stop ends only the lookup; the connects below are bounded by the deadline alone.
  auto found = lookupBefore(resolver, hp->host, hp->port, deadline, stop);
  if (!found)
    return fail(Error::prefixed(fmt::format("{}: lookup {}", prefix, hp->host), found.error()));

  std::optional<Error> lastErr;
  for (const ResolvedAddress& to : *found) {
    const int fd = ::socket(to.family, to.socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, to.protocol);
    if (fd < 0) {
      lastErr = systemError(prefix, errno);
      continue;
    }
    auto st = connectBefore(fd, to, deadline, prefix);
    if (st) {
      // Reads wait in ppoll and writes may block: the descriptor stays blocking.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    ::close(fd);
    lastErr = st.error();
    // The shared deadline has passed, so further addresses would have no time left. Other errors,
    // such as a refusal, move on to the next address.
    if (lastErr->is(ErrorKind::Timeout)) break;
  }
  // Reports the last failure; without one, the lookup returned an empty list.
  return fail(lastErr.value_or(Error(ErrorKind::Unreachable, prefix + ": no address")));
}

Result<std::shared_ptr<TcpConnection>> TcpConnection::dial(std::string_view address,
                                                           std::chrono::milliseconds timeout,
                                                           std::stop_token stop,
                                                           NameResolver& resolver) {
  auto fd = dialSocket(address, timeout, std::move(stop), resolver);
  if (!fd) return fail(fd.error());
  return std::shared_ptr<TcpConnection>(new TcpConnection(*fd, std::string(address)));
}

TcpConnection::~TcpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

Error TcpConnection::failure(std::string_view op, int code) const {
  return Error(ErrorKind::IO, fmt::format("{} tcp {}: {}", op, address_, std::strerror(code)),
               code);
}

Result<std::size_t> TcpConnection::read(std::span<char> buf) {
  if (fd_ < 0) return fail(ErrorKind::IO, fmt::format("read tcp {}: connection closed", address_));
  for (;;) {
    // The deadline is absolute, so going round the loop again does not lengthen the wait.
    const int ready = waitReady(fd_, POLLIN, deadline_);
    if (ready < 0) return fail(failure("read", errno));
    if (ready == 0)
      return fail(ErrorKind::Timeout, fmt::format("read tcp {}: i/o timeout", address_));
    // The socket is blocking, and readiness may prove false by the time of the call; MSG_DONTWAIT
    // then returns EAGAIN instead of waiting past the deadline.
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<std::size_t>(n);
    // An orderly close by the peer counts as an I/O error, not a time-out, so PowerSupply drops
    // the connection.
    if (n == 0)
      return fail(ErrorKind::IO, fmt::format("read tcp {}: connection closed by peer", address_));
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return fail(failure("read", errno));
  }
}

Status TcpConnection::write(std::string_view data) {
  if (fd_ < 0) return fail(ErrorKind::IO, fmt::format("write tcp {}: connection closed", address_));
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error; otherwise SIGPIPE
    // would by default end the process.
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(failure("write", errno));
    // send may accept only part: if 4 of 10 bytes were taken, the next round sends the other 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Status TcpConnection::close() {
  if (fd_ < 0) return ok();
  const int fd = fd_;
  // Cleared before the close and even if that fails, so neither a second call nor the destructor
  // closes a number the system may have reused. Closing again returns success.
  fd_ = -1;
  if (::close(fd) != 0) return fail(failure("close", errno));
  return ok();
}

// Turns off Nagle's algorithm, which can hold back a short command line while earlier data is
// unacknowledged.
Status TcpConnection::setNoDelay(bool on) {
  const int v = on ? 1 : 0;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0)
    return fail(failure("set no-delay on", errno));
  return ok();
}

// The system then probes an idle connection, so a peer that vanished silently eventually shows up
// as an error.
Status TcpConnection::setKeepAlive(bool on) {
  const int v = on ? 1 : 0;
  if (::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v) != 0)
    return fail(failure("set keep-alive on", errno));
  return ok();
}

}  // namespace korvel::session
