// Serves a simulated power supply on TCP (and on a serial device, if asked)
// for trying the program and independent SCPI clients without an instrument.
// Every client gets its own connection to the one supply, so settings made by
// one client are seen by the others.
//
// By default the supply speaks strict SCPI in the dialect of the instrument
// family the profile is made for, and identifies itself as that instrument;
// --lax serves the demo mode's simulated device instead, which answers what
// the profile's command templates describe.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/embedded.hpp"
#include "profile/scpi_config.hpp"
#include "sim/sim_device.hpp"
#include "sim/sim_faults.hpp"
#include "sim/strict_instrument.hpp"
#include "sim_server.hpp"

namespace {

using korvel::sim::MessagePort;
using korvel::sim::SimDevice;
using korvel::sim::StrictInstrument;
using korvel::tools::LinkOptions;
using korvel::tools::LinkServer;

// The defaults here are repeated in the usage text, so change both together. An unset idn means
// the dialect's own identity, and unset faults mean that no link draws any.
struct Options {
  std::string profile = "SCPI_HMP4040.yaml";
  std::optional<std::string> idn;
  int port = 5025;
  std::string bind = "127.0.0.1";
  std::optional<std::string> serial;
  int baud = 9600;
  std::optional<korvel::sim::FaultPlan> faults;
  bool lax = false;
  bool verbose = false;
};

void usage() {
  std::fprintf(
      stderr,
      "usage: scpi-sim [--profile NAME|FILE] [--idn TEXT] [--port N] [--bind ADDRESS]\n"
      "                [--serial DEVICE [--baud N]] [--faults LIST] [--lax] [--verbose]\n"
      "  --profile  a shipped device profile or a profile file (default SCPI_HMP4040.yaml);\n"
      "             shipped profiles and the identity each answers with by default:\n");
  // The names are printed by length, since a view need not end in a null byte; printf takes that
  // length as an int.
  for (const auto& d : korvel::sim::strict::dialects())
    std::fprintf(stderr, "               %-28.*s %.*s\n", static_cast<int>(d.profile.size()),
                 d.profile.data(), static_cast<int>(d.identity.size()), d.identity.data());
  std::fprintf(
      stderr,
      "  --idn      the *IDN? reply instead of the default\n"
      "  --port     TCP port, 0 = any free one (default 5025)\n"
      "  --bind     IPv4 address to listen on (default 127.0.0.1)\n"
      "  --serial   also serve on this serial device (e.g. one end of a socat pty pair)\n"
      "  --baud     its baud rate (default 9600)\n"
      "  --faults   faults in the replies, each a probability per reply, and their seed:\n"
      "             slow=0.1,drop=0.05,garbage=0.02,disconnect=0.01,delay=500,seed=1\n"
      "             (delay: of a slow reply, ms; connection k draws from seed and k)\n"
      "  --lax      the demo mode's device: answers what the profile's templates describe\n"
      "  --verbose  log every line received and sent on stderr\n");
}

// True only if the whole text is a decimal number within lo..hi: "80x" stops before the end, and
// "" or "+80" does not parse. A number out of range, such as 70000 for a port, is still written to
// out, so callers give up on false.
bool readInt(std::string_view s, int& out, int lo, int hi) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && out >= lo && out <= hi;
}

// Fills o from left to right, so a repeated option keeps its last value. False makes main print
// the usage and exit with 2.
bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--lax") {
      o.lax = true;
      continue;
    }
    if (arg == "--verbose") {
      o.verbose = true;
      continue;
    }
    // From here on each option needs a value, and the next argument is taken as it stands: "--idn
    // --lax" sets the identity to "--lax" and leaves lax off.
    if (i + 1 >= argc) return false;
    const std::string_view value = argv[++i];
    if (arg == "--profile") {
      o.profile = value;
    } else if (arg == "--idn") {
      o.idn = std::string(value);
    } else if (arg == "--bind") {
      o.bind = value;
    } else if (arg == "--serial") {
      o.serial = std::string(value);
    } else if (arg == "--port") {
      if (!readInt(value, o.port, 0, 65535)) return false;
    } else if (arg == "--baud") {
      if (!readInt(value, o.baud, 1, 4'000'000)) return false;
    } else if (arg == "--faults") {
      auto plan = korvel::sim::parseFaultPlan(value);
      if (!plan) {
        std::fprintf(stderr, "scpi-sim: %s\n", plan.error().text().c_str());
        return false;
      }
      o.faults = *plan;
    } else {
      return false;
    }
  }
  // The demo device is built without an identity, so --idn together with --lax is refused rather
  // than ignored.
  return !(o.lax && o.idn);
}

// A shipped profile by its name, else a profile file.
korvel::Result<korvel::SCPIConfig> loadProfile(const std::string& name) {
  // Only a name without a slash is looked up among the embedded profiles, and there it wins over a
  // file of the same name. "./SCPI_HMP4040.yaml" therefore reads the file in the working
  // directory.
  if (name.find('/') == std::string::npos) {
    if (auto bytes = korvel::embedded::find("devices/" + name))
      return korvel::ParseSCPIConfig(*bytes, name);
  }
  return korvel::LoadSCPIConfig(name);
}

// The demo mode's device behind a message port: each line's reply, if any.
class DemoPort final : public MessagePort {
 public:
  // The device is shared by all links, while the queue of replies belongs to this port, so a reply
  // goes only to the client that asked.
  explicit DemoPort(std::shared_ptr<SimDevice> dev) : dev_(std::move(dev)) {}
  void message(std::string_view line) override {
    // An empty reply means the line has no answer, so nothing is queued for it.
    if (std::string reply = dev_->handle(line); !reply.empty()) out_.push_back(std::move(reply));
  }
  bool responseWaiting() override { return !out_.empty(); }
  std::optional<std::string> takeResponse() override {
    if (out_.empty()) return std::nullopt;
    std::string r = std::move(out_.front());
    out_.pop_front();
    return r;
  }
  // An overlong line was already dropped by the link; here it leaves no reply and no error behind.
  void overrun() override {}

 private:
  std::shared_ptr<SimDevice> dev_;
  std::deque<std::string> out_;
};

// Returns the listening descriptor, which the caller closes, or -1 after printing the reason. The
// port really bound goes to port, which matters when 0 was asked for.
int listenOn(const Options& o, int& port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The cast loses nothing, as parseOptions limits the port to 0..65535.
  addr.sin_port = htons(static_cast<std::uint16_t>(o.port));
  if (::inet_pton(AF_INET, o.bind.c_str(), &addr.sin_addr) != 1) {
    std::fprintf(stderr, "scpi-sim: not an IPv4 address: %s\n", o.bind.c_str());
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // getsockname below overwrites addr with the bound address, and the port is read from there.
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

// 9600 has no case of its own: it takes the default, as does a rate not listed here.
speed_t baudConstant(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B9600;
  }
}

// A serial device in raw mode, 8N1.
int openSerial(const std::string& path, int baud) {
  // O_NOCTTY keeps the device from becoming the controlling terminal of this process.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(("scpi-sim: " + path).c_str());
    return -1;
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, so a cable or pty without carrier works; CREAD
    // enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetspeed(&tio, baudConstant(baud));
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  // Help counts as a success only as the sole argument; next to other options it is refused like
  // an unknown one.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    usage();
    return 0;
  }
  if (!parseOptions(argc, argv, opts)) {
    usage();
    return 2;
  }
  auto cfg = loadProfile(opts.profile);
  if (!cfg) {
    std::fprintf(stderr, "scpi-sim: %s\n", cfg.error().text().c_str());
    return 1;
  }
  auto profile = std::make_shared<const korvel::SCPIConfig>(std::move(*cfg));
  const int channels = profile->EffectiveChannels(0).count;
  // With --faults the instrument takes the plan's seed too, so it is the same in every run;
  // otherwise the clock gives a new one each time.
  const auto seed =
      opts.faults
          ? opts.faults->seed
          : static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());

  // Just one of these two is set, and newLink chooses by strict. Both are declared before the
  // links, so on every return they are destroyed after the link threads have been joined.
  std::unique_ptr<StrictInstrument> strict;
  std::shared_ptr<SimDevice> demo;
  if (opts.lax) {
    demo =
        std::make_shared<SimDevice>([profile] { return profile; }, [channels] { return channels; });
    std::fprintf(stderr, "scpi-sim: %s; demo device; channels: %d\n",
                 profile->DisplayName().c_str(), channels);
  } else {
    const auto& dialect = korvel::sim::strict::dialectFor(*profile, opts.profile);
    strict = std::make_unique<StrictInstrument>(
        profile, dialect, opts.idn.value_or(std::string(dialect.identity)), seed);
    std::fprintf(stderr, "scpi-sim: %s; strict SCPI, %.*s dialect; channels: %d\n",
                 strict->identity().c_str(), static_cast<int>(dialect.family.size()),
                 dialect.family.data(), strict->channels());
  }
  std::uint64_t links = 0;
  // Wraps a descriptor in a server with its own port and thread. The server owns the descriptor
  // and closes it, so main must not.
  auto newLink = [&](int fd, std::string name, bool serial) {
    LinkOptions lo{std::move(name), serial, opts.verbose, std::nullopt};
    // The link's number picks its fault sequence. With --serial the serial line is 0 and the first
    // TCP client 1; without it the first client is 0.
    if (opts.faults) lo.dice.emplace(*opts.faults, links);
    ++links;
    std::unique_ptr<MessagePort> port;
    if (strict)
      port = strict->connect();
    else
      port = std::make_unique<DemoPort>(demo);
    return std::make_unique<LinkServer>(fd, std::move(port), std::move(lo));
  };

  // The signals are taken from a descriptor, so every thread blocks them. A
  // shell starts background jobs with SIGINT ignored, which would discard it.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  // A new thread inherits the mask, so this must come before the first newLink. In a thread with
  // the signals unblocked, SIGTERM would end the process at once instead of reaching sigFd.
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  const int sigFd = ::signalfd(-1, &quit, SFD_CLOEXEC);

  std::unique_ptr<LinkServer> serialLink;
  if (opts.serial) {
    const int fd = openSerial(*opts.serial, opts.baud);
    if (fd < 0) return 1;
    serialLink = newLink(fd, *opts.serial, true);
    std::fprintf(stderr, "scpi-sim: serving %s\n", opts.serial->c_str());
  }
  int port = 0;
  const int listenFd = listenOn(opts, port);
  if (listenFd < 0 || sigFd < 0) return 1;
  // The only line on stdout; the rest goes to stderr. A script that passed --port 0 can read the
  // port here, and the flush is needed because a pipe is block-buffered.
  std::printf("listening on %s:%d\n", opts.bind.c_str(), port);
  std::fflush(stdout);

  std::list<std::unique_ptr<LinkServer>> clients;
  for (;;) {
    std::array<pollfd, 2> fds{{{listenFd, POLLIN, 0}, {sigFd, POLLIN, 0}}};
    // After an interrupted poll both revents are still 0 from the initialiser, so the pass does
    // nothing more and polls again.
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) break;
    // Finished links are removed only when poll wakes, so one may stay, with its descriptor open,
    // until the next connection or the quit signal.
    clients.remove_if([](const auto& c) { return c->done(); });
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept costs only that connection; the server goes on listening.
      if (fd < 0) continue;
      // Replies are short, and without TCP_NODELAY one could be held back until the client
      // acknowledges the previous one.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The name is built before newLink raises links, so "tcp#2" is the link whose faults are
      // drawn with number 2.
      clients.push_back(newLink(fd, "tcp#" + std::to_string(links), false));
    }
  }
  clients.clear();  // each stops and joins its thread
  serialLink.reset();
  ::close(listenFd);
  ::close(sigFd);
  return 0;
}
