/*
 * Serves one TCP client from a single thread, whose poll loop watches an eventfd, the listening
 * socket and the client. Each received line goes through serveLine to the handler, and the
 * resulting Action is sent by sendAll or closes the client. While the thread runs, only it touches
 * the client socket: push and disconnect leave a request under mu_ and wake the loop. Records and
 * counters change under mu_ and are announced on changed_, where the bounded waits sleep.
 */
#include "support/instrument_double.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace korvel::test {

Action Action::lines(std::initializer_list<std::string_view> texts) {
  Action a;
  // The texts "A" and "B" become "A\nB\n".
  for (auto t : texts) (a.bytes += t) += '\n';
  return a;
}

Action Action::after(std::chrono::milliseconds d) const {
  Action a = *this;
  a.delay = d;
  return a;
}

Action Action::thenClose() const {
  Action a = *this;
  a.hangUp = true;
  return a;
}

Handler cannedReplies(std::map<std::string, std::string> replies, Action otherwise) {
  return [replies = std::move(replies), otherwise = std::move(otherwise)](const std::string& line) {
    auto it = replies.find(line);
    return it == replies.end() ? otherwise : Action::reply(it->second);
  };
}

Handler scriptedActions(std::vector<Action> actions) {
  // serveLine copies the handler for each line, so the position sits behind a shared pointer; a
  // counter held by value would start again with each copy.
  auto next = std::make_shared<std::size_t>(0);
  return [actions = std::move(actions), next](const std::string&) {
    return *next < actions.size() ? actions[(*next)++] : Action::silence();
  };
}

InstrumentDouble::InstrumentDouble(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("instrument double: socket failed");
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 4) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("instrument double: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    ::close(listenFd_);
    throw std::runtime_error("instrument double: eventfd failed");
  }
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

InstrumentDouble::~InstrumentDouble() {
  // The stop request wakes the poll, and the join comes before the closes so that the loop cannot
  // use a descriptor that is already released.
  thread_.request_stop();
  thread_.join();
  if (clientFd_ >= 0) ::close(clientFd_);
  ::close(listenFd_);
  ::close(wakeFd_);
}

void InstrumentDouble::setHandler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::vector<InstrumentDouble::Received> InstrumentDouble::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::vector<std::string> InstrumentDouble::lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& r : received_) out.push_back(r.line);
  return out;
}

int InstrumentDouble::connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

std::size_t InstrumentDouble::repliesSent() const {
  std::lock_guard lock(mu_);
  return repliesSent_;
}

template <class Pred>
bool InstrumentDouble::waitFor(std::chrono::milliseconds within, Pred pred) const {
  std::unique_lock lock(mu_);
  // pred runs with mu_ held, so it reads the guarded fields directly and must not call the
  // getters, which lock mu_ again.
  return changed_.wait_for(lock, within, pred);
}

bool InstrumentDouble::waitForLines(std::size_t n, std::chrono::milliseconds within) const {
  return waitFor(within, [&] { return received_.size() >= n; });
}

bool InstrumentDouble::waitForConnections(int n, std::chrono::milliseconds within) const {
  return waitFor(within, [&] { return connections_ >= n; });
}

bool InstrumentDouble::waitForRepliesSent(std::size_t n, std::chrono::milliseconds within) const {
  return waitFor(within, [&] { return repliesSent_ >= n; });
}

bool InstrumentDouble::waitForNoClient(std::chrono::milliseconds within) const {
  return waitFor(within, [&] { return !clientOpen_; });
}

void InstrumentDouble::disconnect() {
  {
    std::lock_guard lock(mu_);
    disconnectWanted_ = true;
  }
  wake();
  // The loop clears the flag only after closeClient, so seeing it cleared means that the client is
  // closed.
  waitFor(std::chrono::seconds(5), [&] { return !disconnectWanted_; });
}

void InstrumentDouble::push(std::string bytes) {
  {
    std::lock_guard lock(mu_);
    pushes_.push_back(std::move(bytes));
  }
  changed_.notify_all();  // a delayed reply under way sends it too
  wake();
}

void InstrumentDouble::wake() const {
  // Several wakes before the loop reads the eventfd merge into one, so the requests themselves are
  // kept in pushes_ and disconnectWanted_, not in the count.
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

// The caller must not hold mu_, which is taken here. A second call finds clientFd_ at -1 and does
// nothing.
void InstrumentDouble::closeClient() {
  if (clientFd_ < 0) return;
  ::close(clientFd_);
  clientFd_ = -1;
  std::lock_guard lock(mu_);
  clientOpen_ = false;
  changed_.notify_all();
}

void InstrumentDouble::run(std::stop_token stop) {
  // The poll has no timeout and would not notice a stop request by itself; the callback writes to
  // the eventfd to end it.
  std::stop_callback onStop(stop, [this] { wake(); });
  std::string pending;  // bytes after the last line feed
  while (!stop.stop_requested()) {
    pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}, {clientFd_, POLLIN, 0}};
    if (::poll(fds, clientFd_ >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] auto n = ::read(wakeFd_, &count, sizeof count);
      std::unique_lock lock(mu_);
      // Taken out under the lock but sent after its release, because sendAll locks mu_ itself.
      // Pushes go out before a hang-up requested in the same pass.
      auto pushes = std::exchange(pushes_, {});
      const bool hangUp = disconnectWanted_;
      lock.unlock();
      for (const auto& bytes : pushes) sendAll(bytes);
      if (hangUp) {
        closeClient();
        lock.lock();
        disconnectWanted_ = false;
        changed_.notify_all();
      }
      // Poll again rather than go on: closeClient may have made the entry in fds[2] stale.
      continue;
    }
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        closeClient();
        clientFd_ = fd;
        // An unfinished line of the old client must not be joined to the first bytes of the new
        // one.
        pending.clear();
        std::lock_guard lock(mu_);
        ++connections_;
        clientOpen_ = true;
        changed_.notify_all();
      }
      continue;
    }
    if (clientFd_ >= 0 && fds[2].revents) {
      char buf[4096];
      const ssize_t n = ::recv(clientFd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closeClient();
        continue;
      }
      // Taken once per recv and before any handler runs, so lines that came together share one
      // time and a delayed reply does not shift it.
      const auto now = Clock::now();
      pending.append(buf, static_cast<std::size_t>(n));
      // From "A\nB\nC", A and B are served in turn, and C stays in pending until its line feed
      // comes.
      for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        {
          std::lock_guard lock(mu_);
          received_.push_back({line, now});
          changed_.notify_all();
        }
        serveLine(line, stop);
        if (clientFd_ < 0 || stop.stop_requested()) break;
      }
    }
  }
}

void InstrumentDouble::serveLine(const std::string& line, const std::stop_token& stop) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    // Copied so that the handler runs without mu_ held: it may call setHandler or lines without a
    // deadlock, and replacing it meanwhile does not destroy the one running.
    handler = handler_;
  }
  const Action action = handler ? handler(line) : Action::silence();
  if (action.delay.count() > 0) {
    // Fixed once, so pushes do not lengthen the delay: with 100 ms and a push at 40 ms, the reply
    // is still due at 100 ms.
    const auto until = Clock::now() + action.delay;
    std::unique_lock lock(mu_);
    // Lines pushed meanwhile go out at once, as a device sends what it has
    // while it still works on the reply.
    while (changed_.wait_until(lock, stop, until, [&] { return !pushes_.empty(); })) {
      auto pushes = std::exchange(pushes_, {});
      lock.unlock();
      for (const auto& bytes : pushes) sendAll(bytes);
      lock.lock();
    }
    if (stop.stop_requested()) return;
  }
  if (!action.bytes.empty()) sendAll(action.bytes);
  if (action.hangUp) closeClient();
}

void InstrumentDouble::sendAll(std::string_view bytes) {
  while (clientFd_ >= 0 && !bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a vanished peer into an error; otherwise SIGPIPE could end the
    // whole test process.
    const ssize_t n = ::send(clientFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  std::lock_guard lock(mu_);
  ++repliesSent_;
  changed_.notify_all();
}

}  // namespace korvel::test
