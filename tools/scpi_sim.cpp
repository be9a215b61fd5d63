// Serves the simulated power supply of one shipped device profile on TCP.
// Every client gets its own connection to the one device, so settings made
// by one client are seen by the others.
//
//   scpi-sim [--profile SCPI_HMP4040.yaml] [--port 5025] [--bind 127.0.0.1]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/embedded.hpp"
#include "profile/scpi_config.hpp"
#include "sim/sim_conn.hpp"
#include "sim/sim_device.hpp"

namespace {

using namespace std::chrono_literals;
using korvel::sim::SimConn;
using korvel::sim::SimDevice;

struct Options {
  std::string profile = "SCPI_HMP4040.yaml";
  int port = 5025;
  std::string bind = "127.0.0.1";
};

void usage() {
  std::fprintf(stderr,
               "usage: scpi-sim [--profile FILE] [--port N] [--bind ADDRESS]\n"
               "  --profile  a shipped device profile (default SCPI_HMP4040.yaml):\n");
  for (auto key : korvel::embedded::list("devices/"))
    std::fprintf(stderr, "             %.*s\n", static_cast<int>(key.size() - 8), key.data() + 8);
  std::fprintf(stderr,
               "  --port     TCP port, 0 = any free one (default 5025)\n"
               "  --bind     IPv4 address to listen on (default 127.0.0.1)\n");
}

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return false;
    const std::string_view value = argv[++i];
    if (arg == "--profile") {
      o.profile = value;
    } else if (arg == "--bind") {
      o.bind = value;
    } else if (arg == "--port") {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o.port);
      if (ec != std::errc() || end != value.data() + value.size() || o.port < 0 || o.port > 65535)
        return false;
    } else {
      return false;
    }
  }
  return true;
}

// One client: its socket and its own connection to the device. Lines from the
// socket go to the device; the replies they produce are queued by the time
// write() returns and are sent back at once.
class Client {
 public:
  Client(int fd, std::shared_ptr<SimDevice> dev)
      : fd_(fd), conn_(std::make_shared<SimConn>(std::move(dev))), thread_([this] { serve(); }) {}
  ~Client() {
    stop();
    thread_.join();
    ::close(fd_);
  }
  // Wakes the serving thread: its socket reads end.
  void stop() { ::shutdown(fd_, SHUT_RDWR); }
  bool done() const { return done_.load(); }

 private:
  void serve() {
    std::array<char, 4096> buf{};
    for (;;) {
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      if (!conn_->write(std::string_view(buf.data(), static_cast<std::size_t>(n)))) break;
      if (!sendReplies()) break;
    }
    (void)conn_->close();
    done_ = true;
  }

  bool sendReplies() {
    std::array<char, 4096> buf{};
    for (;;) {
      // Replies are already queued, so a short deadline only ends the drain.
      conn_->setReadDeadline(korvel::session::Clock::now() + 1ms);
      auto n = conn_->read(buf);
      if (!n) return n.error().is(korvel::ErrorKind::Timeout);
      for (std::size_t sent = 0; sent < *n;) {
        const ssize_t k = ::send(fd_, buf.data() + sent, *n - sent, MSG_NOSIGNAL);
        if (k <= 0) return false;
        sent += static_cast<std::size_t>(k);
      }
    }
  }

  int fd_;
  std::shared_ptr<SimConn> conn_;
  std::atomic<bool> done_{false};
  std::jthread thread_;  // joined by the destructor, after stop()
};

int listenOn(const Options& o, int& port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(o.port));
  if (::inet_pton(AF_INET, o.bind.c_str(), &addr.sin_addr) != 1) {
    std::fprintf(stderr, "scpi-sim: not an IPv4 address: %s\n", o.bind.c_str());
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("scpi-sim: listen");
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  if (!parseOptions(argc, argv, opts)) {
    usage();
    return 2;
  }
  auto bytes = korvel::embedded::find("devices/" + opts.profile);
  if (!bytes) {
    std::fprintf(stderr, "scpi-sim: no shipped profile %s\n", opts.profile.c_str());
    usage();
    return 2;
  }
  auto cfg = korvel::ParseSCPIConfig(*bytes, opts.profile);
  if (!cfg) {
    std::fprintf(stderr, "scpi-sim: %s\n", cfg.error().text().c_str());
    return 1;
  }
  auto profile = std::make_shared<const korvel::SCPIConfig>(std::move(*cfg));
  auto dev = std::make_shared<SimDevice>([profile] { return profile; }, [] { return 0; });

  // The signals are taken from a descriptor, so every thread blocks them. A
  // shell starts background jobs with SIGINT ignored, which would discard it.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  const int sigFd = ::signalfd(-1, &quit, SFD_CLOEXEC);

  int port = 0;
  const int listenFd = listenOn(opts, port);
  if (listenFd < 0 || sigFd < 0) return 1;
  std::printf("listening on %s:%d\n", opts.bind.c_str(), port);
  std::fflush(stdout);

  std::list<Client> clients;
  for (;;) {
    std::array<pollfd, 2> fds{{{listenFd, POLLIN, 0}, {sigFd, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) break;
    clients.remove_if([](const Client& c) { return c.done(); });
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      clients.emplace_back(fd, dev);
    }
  }
  clients.clear();  // each stops and joins its thread
  ::close(listenFd);
  ::close(sigFd);
  return 0;
}
