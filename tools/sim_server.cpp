#include "sim_server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace korvel::tools {
namespace {

using Clock = std::chrono::steady_clock;

// A line longer than this is dropped whole; the instrument hears of it.
constexpr std::size_t kMaxLine = 64 * 1024;

void logLine(const LinkOptions& o, const char* dir, std::string_view text) {
  if (o.verbose)
    std::fprintf(stderr, "%s %s %.*s\n", o.name.c_str(), dir, static_cast<int>(text.size()),
                 text.data());
}

}  // namespace

LinkServer::LinkServer(int fd, std::unique_ptr<sim::MessagePort> port, LinkOptions options)
    : fd_(fd),
      stopFd_(::eventfd(0, EFD_CLOEXEC)),
      port_(std::move(port)),
      opt_(std::move(options)) {
  if (stopFd_ < 0) {
    ::close(fd_);
    throw std::runtime_error("eventfd failed");
  }
  thread_ = std::jthread([this] { serve(); });
}

LinkServer::~LinkServer() {
  const std::uint64_t one = 1;
  (void)!::write(stopFd_, &one, sizeof one);
  thread_.join();
  ::close(stopFd_);
  ::close(fd_);
}

void LinkServer::serve() {
  std::array<char, 4096> buf{};
  for (;;) {
    int timeout = -1;
    if (holdUntil_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*holdUntil_ - Clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    std::array<pollfd, 2> fds{{{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) break;
    if (holdUntil_ && Clock::now() >= *holdUntil_ && !flushHeld()) break;
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // hung up, or the line failed
    input_.append(buf.data(), static_cast<std::size_t>(n));
    if (!lines()) break;
  }
  // The peer sees the hang-up now; the descriptor is closed with the server.
  if (!opt_.serial) ::shutdown(fd_, SHUT_RDWR);
  // A serial line is served once; its end is worth knowing without the log.
  if (opt_.verbose || opt_.serial) std::fprintf(stderr, "%s closed\n", opt_.name.c_str());
  done_ = true;
}

// Hands every complete line to the instrument and answers it.
bool LinkServer::lines() {
  for (std::size_t end; (end = input_.find('\n')) != std::string::npos;) {
    const std::string line(input_.data(), end - (end > 0 && input_[end - 1] == '\r' ? 1 : 0));
    input_.erase(0, end + 1);
    if (!skipping_) {
      logLine(opt_, "<<", line);
      port_->message(line);
    }
    skipping_ = false;
    if (!holdUntil_ && !flush()) return false;
  }
  if (input_.size() > kMaxLine) {
    input_.clear();
    skipping_ = true;
    port_->overrun();
  }
  return true;
}

// Sends the waiting responses, each after its fault is drawn; false when a
// fault hung up.
bool LinkServer::flush() {
  while (port_->responseWaiting()) {
    const sim::Fault fault = opt_.dice ? opt_.dice->next() : sim::Fault::None;
    if (fault == sim::Fault::Slow) {
      holdUntil_ = Clock::now() + opt_.dice->plan().delay;
      return true;
    }
    auto response = port_->takeResponse();
    if (!response) break;
    switch (fault) {
      case sim::Fault::Drop: logLine(opt_, "dropped", *response); break;
      case sim::Fault::Garbage:
        logLine(opt_, "garbled", *response);
        if (!send(opt_.dice->garbage() + "\n")) return false;
        break;
      case sim::Fault::Disconnect:
        logLine(opt_, "hang-up instead of", *response);
        if (!opt_.serial) return false;
        // A serial line cannot hang up: the reply and unread input are lost.
        input_.clear();
        ::tcflush(fd_, TCIFLUSH);
        break;
      default:
        logLine(opt_, ">>", *response);
        if (!send(std::move(*response) + "\n")) return false;
    }
  }
  return true;
}

// A slow response is due: it goes out as it is, and whatever waits behind it.
bool LinkServer::flushHeld() {
  holdUntil_.reset();
  if (auto response = port_->takeResponse()) {
    logLine(opt_, ">> (slow)", *response);
    if (!send(std::move(*response) + "\n")) return false;
  }
  return flush();
}

bool LinkServer::send(std::string bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t k = opt_.serial
                          ? ::write(fd_, bytes.data() + sent, bytes.size() - sent)
                          : ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    sent += static_cast<std::size_t>(k);
  }
  return true;
}

}  // namespace korvel::tools
