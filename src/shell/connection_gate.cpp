/*
 * Holds connections that have no complete request head yet, so that slow clients occupy one thread
 * here and not the server's workers. The thread in run polls the listening socket and the held
 * connections, and passes a socket with its received bytes to admit_ once the head is complete.
 * Answered sockets come back through closeGently and are held again while leftover input is
 * drained. held_ belongs to that thread; other threads reach it only through handedBack_ and
 * stopped_, under mu_, and the wake descriptor.
 */
#include "shell/connection_gate.hpp"

#include <fmt/core.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/bridge.hpp"

namespace korvel {
namespace {

// Connections taken from the listening socket in one go before the held
// ones are looked at again.
constexpr int kAcceptBatch = 64;
// How long accepting rests when the program has no file descriptor left.
constexpr auto kAcceptRest = std::chrono::milliseconds(50);

std::string_view reason(int status) {
  switch (status) {
    case 408: return "Request Timeout";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// Gives the IPv4 address in network byte order, or 0 when the client is already gone. Connections
// with 0 count as one peer in hold.
std::uint32_t peerOf(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return addr.sin_addr.s_addr;
}

}  // namespace

// Takes over listenFd even on failure. errno is saved first, because close may change it.
Result<std::unique_ptr<ConnectionGate>> ConnectionGate::open(int listenFd, GateLimits limits,
                                                             Admit admit) {
  const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    const int code = errno;
    ::close(listenFd);
    return fail(systemError("page server: eventfd", code));
  }
  return std::unique_ptr<ConnectionGate>(
      new ConnectionGate(listenFd, wakeFd, limits, std::move(admit)));
}

ConnectionGate::ConnectionGate(int listenFd, int wakeFd, GateLimits limits, Admit admit)
    : listenFd_(listenFd),
      limits_(limits),
      admit_(std::move(admit)),
      wakeFd_(wakeFd),
      scratch_(std::max<std::size_t>(limits.maxHeadBytes, 16 * 1024)),
      thread_([this](std::stop_token stop) { run(stop); }) {}

ConnectionGate::~ConnectionGate() {
  stop();
  ::close(wakeFd_);
}

// Only the first call does the work. The thread is joined without holding mu_, which it may need
// itself to finish its pass, and held_ is touched only after the join.
void ConnectionGate::stop() {
  {
    std::lock_guard lock(mu_);
    if (std::exchange(stopped_, true)) return;
  }
  thread_.request_stop();
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  for (const Held& h : held_) ::close(h.fd);
  held_.clear();
  ::close(listenFd_);
  // stopped_ was set under this lock, so closeGently adds nothing more and this sweep gets the
  // last sockets.
  std::lock_guard lock(mu_);
  for (int fd : handedBack_) ::close(fd);
  handedBack_.clear();
}

// Closing a socket with unread input can reset the connection and cost the client the answer. So
// only the sending side is shut here, and the gate reads the rest for a while before it closes.
void ConnectionGate::closeGently(int fd) {
  // The client sees the end of the answer now, whatever the gate is doing.
  ::shutdown(fd, SHUT_WR);
  std::lock_guard lock(mu_);
  if (stopped_) {
    ::close(fd);
    return;
  }
  handedBack_.push_back(fd);
  const std::uint64_t one = 1;
  // Written while mu_ is held and stopped_ is false, so the destructor cannot have closed wakeFd_
  // yet.
  [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
}

// Gives up the socket: closeGently owns it afterwards. The send neither waits nor raises SIGPIPE,
// so a client that does not read cannot stall the gate.
void ConnectionGate::answer(int fd, int status, std::string_view text) {
  const std::string body = toJsonText({{"error", text}});
  const std::string message = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
      status, reason(status), body.size(), body);
  // A fresh connection's send buffer takes this whole; when it does not, the
  // client is not reading and loses nothing it would have read.
  [[maybe_unused]] const auto n =
      ::send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  closeGently(fd);
}

// Each pass takes in returned sockets, waits, serves the held connections and accepts new ones
// last. The poll set is built anew each time: the wake descriptor at 0, the listening socket at 1
// only while accepting, then the held ones in step with owners.
void ConnectionGate::run(std::stop_token stop) {
  std::vector<pollfd> fds;
  std::vector<HeldIt> owners;
  Clock::time_point restUntil{};
  while (!stop.stop_requested()) {
    takeHandedBack(Clock::now());
    const auto now = Clock::now();
    const bool accepting = now >= restUntil;
    auto wakeAt = accepting ? Clock::time_point::max() : restUntil;
    fds.assign({pollfd{wakeFd_, POLLIN, 0}});
    if (accepting) fds.push_back({listenFd_, POLLIN, 0});
    const std::size_t first = fds.size();
    owners.clear();
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      fds.push_back({it->fd, POLLIN, 0});
      owners.push_back(it);
      wakeAt = std::min(wakeAt, it->deadline);
    }
    int timeout = -1;
    if (wakeAt != Clock::time_point::max()) {
      // Rounded up, so poll does not wake just before a deadline and spin: 0.4 ms left gives 1,
      // not 0. A deadline already past gives 0.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
      timeout = static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      // Nothing in the set can cause this but a lack of memory: rest a bit.
      restUntil = Clock::now() + kAcceptRest;
      continue;
    }
    if (fds[0].revents != 0) {
      // One read resets the counter, however many wake-ups were written. The sockets themselves
      // are fetched at the top of the next pass.
      std::uint64_t count = 0;
      [[maybe_unused]] const auto n = ::read(wakeFd_, &count, sizeof count);
    }
    const auto after = Clock::now();
    for (std::size_t i = first; i < fds.size(); ++i) {
      const HeldIt it = owners[i - first];
      // service returns false once it has removed the entry, so it must not be used again. The
      // other iterators in owners must stay valid through such removals.
      if (fds[i].revents != 0 && !service(it)) continue;
      // Arriving bytes do not extend the deadline, so a client sending one byte at a time is cut
      // off as well.
      if (it->deadline > after) continue;
      if (!it->answered) {
        const int fd = it->fd;
        held_.erase(it);
        answer(fd, 408, "the request head did not arrive in time");
      } else {
        release(it);
      }
    }
    // Comes after the loop because accepting can release held connections that owners still points
    // to.
    if (accepting && fds[1].revents != 0) restUntil = acceptWaiting(after);
  }
}

// The swap keeps the lock short; hold then runs without it.
void ConnectionGate::takeHandedBack(Clock::time_point now) {
  std::vector<int> fds;
  {
    std::lock_guard lock(mu_);
    fds.swap(handedBack_);
  }
  for (int fd : fds) hold(fd, peerOf(fd), true, now + limits_.lingerTime);
}

// Returns the time until which accepting rests. The default time point lies in the past, so
// accepting goes on at once, also after a full batch.
ConnectionGate::Clock::time_point ConnectionGate::acceptWaiting(Clock::time_point now) {
  for (int n = 0; n < kAcceptBatch; ++n) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      hold(fd, addr.sin_addr.s_addr, false, now + limits_.headDeadline);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    if ((errno == EMFILE || errno == ENFILE) && !held_.empty()) {
      // Out of file descriptors: the oldest held connection makes way.
      release(held_.begin());
      continue;
    }
    // The listening socket stays readable after such an error, so polling it again at once would
    // only spin.
    return Clock::now() + kAcceptRest;
  }
  return {};
}

// Makes room before adding, so a connection is never turned away here: an older one is closed
// instead. New entries go to the end, so the first match is the oldest. A peer at its own limit
// loses one of its own, not another client's.
void ConnectionGate::hold(int fd, std::uint32_t peer, bool answered, Clock::time_point deadline) {
  const auto fromPeer = std::ranges::count_if(held_, [&](const Held& h) { return h.peer == peer; });
  if (static_cast<std::size_t>(fromPeer) >= limits_.maxHeldPerPeer)
    release(std::ranges::find_if(held_, [&](const Held& h) { return h.peer == peer; }));
  else if (held_.size() >= limits_.maxHeld)
    release(held_.begin());
  held_.push_back({.fd = fd, .peer = peer, .deadline = deadline, .answered = answered});
}

// Reads once from a ready connection and returns whether it is still held. An answered one only
// has its input counted and thrown away, until lingerBytes is reached.
bool ConnectionGate::service(HeldIt it) {
  Held& h = *it;
  // Never 0 for a held connection, as those at their limit are removed below. A read of 0 bytes
  // would look like a close by the client.
  const std::size_t want = h.answered ? std::min(scratch_.size(), limits_.lingerBytes - h.discarded)
                                      : limits_.maxHeadBytes - h.head.size();
  const ssize_t n = ::recv(h.fd, scratch_.data(), want, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (n <= 0) {
    release(it);  // closed by the client, or broken
    return false;
  }
  const auto got = static_cast<std::size_t>(n);
  if (h.answered) {
    h.discarded += got;
    if (h.discarded < limits_.lingerBytes) return true;
    release(it);
    return false;
  }
  const std::size_t seen = h.head.size();
  h.head.append(scratch_.data(), got);
  // The search starts three bytes back, as the blank line may be split over two reads: with 10
  // bytes ending in "\r\n\r" and then "\n", it starts at 7 and finds the end there.
  if (h.head.find("\r\n\r\n", seen < 3 ? 0 : seen - 3) != std::string::npos) {
    const int fd = h.fd;
    std::string received = std::move(h.head);
    held_.erase(it);
    // The socket and text are taken out before the entry is erased, and the gate no longer owns
    // the socket here. The text may hold bytes beyond the head, which admit_ gets too.
    admit_(fd, std::move(received));
    return false;
  }
  if (h.head.size() < limits_.maxHeadBytes) return true;
  const int fd = h.fd;
  held_.erase(it);
  // The limit is copied into the text and the entry is gone by now; the socket returns through
  // handedBack_ to be drained.
  answer(fd, 431, fmt::format("the request head is longer than {} bytes", limits_.maxHeadBytes));
  return false;
}

void ConnectionGate::release(HeldIt it) {
  ::close(it->fd);
  held_.erase(it);
}

}  // namespace korvel
