#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/unique_fd.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a later start keeps trying to reach the holder; the holder may
// have taken the lock but not be listening yet.
constexpr auto kReachWait = 5s;
constexpr auto kRetryPause = 20ms;
// A peer that connects and says nothing is dropped after this, so it cannot
// keep the listener from the next one.
constexpr auto kPeerWait = 1s;
constexpr std::string_view kShow = "show";
// The holder answers "ok", or "ok <page address>".
constexpr std::string_view kDone = "ok";
constexpr std::size_t kMaxLine = 1024;

// The id as a file name: anything but letters, digits, '.', '-' and '_'
// becomes '_', so an id can never point outside the folder.
std::string fileName(std::string_view id) {
  std::string name;
  for (char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    name += plain ? c : '_';
  }
  if (name.front() == '.') name.front() = '_';
  return name;
}

[[nodiscard]] Status checkPrivateFolder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return fail(systemError(fmt::format("single instance: {}", folder.string()), errno));
  if (!S_ISDIR(st.st_mode))
    return fail(ErrorKind::Invalid,
                fmt::format("single instance: {} is not a folder", folder.string()));
  if (st.st_uid != ::geteuid())
    return fail(ErrorKind::Permission,
                fmt::format("single instance: {} belongs to another user", folder.string()));
  if ((st.st_mode & 077) != 0)
    return fail(ErrorKind::Permission,
                fmt::format("single instance: other users may enter {}", folder.string()));
  return ok();
}

[[nodiscard]] Result<sockaddr_un> socketAddress(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path)
    return fail(ErrorKind::Invalid,
                fmt::format("single instance: the socket path {} is too long", path.string()));
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

// Waits until fd is readable; false when the deadline passed first.
bool waitReadable(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// One line (without its line end) of at most kMaxLine bytes, or nothing.
std::optional<std::string> readLine(int fd, Clock::time_point deadline) {
  std::string line;
  while (line.size() < kMaxLine) {
    if (!waitReadable(fd, deadline)) return std::nullopt;
    char c;
    const auto n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

bool sendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Asks the holder of the lock to show itself; its page address when it gave one.
[[nodiscard]] Result<std::string> askHolder(const sockaddr_un& addr, Clock::time_point deadline) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(systemError("socket", errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return fail(systemError("connect", errno));
  if (!sendAll(fd.get(), std::string(kShow) + '\n')) return fail(systemError("send", errno));
  auto reply = readLine(fd.get(), deadline);
  if (!reply) return fail(ErrorKind::Timeout, "no answer");
  if (*reply == kDone) return std::string();
  if (reply->starts_with(std::string(kDone) + ' ')) return reply->substr(kDone.size() + 1);
  return fail(ErrorKind::Invalid, "unexpected answer");
}

}  // namespace

std::string instanceIdFor(const fs::path& programFolder) {
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(fs::absolute(programFolder, ec), ec);
  if (ec) folder = programFolder;
  // FNV-1a: stable across runs and builds, unlike std::hash.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : folder.native()) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return fmt::format("korvel-{:016x}", hash);
}

Result<fs::path> SingleInstance::defaultFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    return fs::path(runtime);
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  folder /= fmt::format("korvel-{}", ::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(systemError(fmt::format("single instance: {}", folder.string()), errno));
  return folder;
}

Result<InstanceClaim> SingleInstance::claim(std::string_view id, const fs::path& folder) {
  if (id.empty()) throw std::invalid_argument("single instance: empty id");
  if (auto checked = checkPrivateFolder(folder); !checked) return fail(checked.error());
  const std::string name = fileName(id);
  const fs::path lockPath = folder / (name + ".lock");
  const fs::path socketPath = folder / (name + ".sock");
  auto addr = socketAddress(socketPath);
  if (!addr) return fail(addr.error());

  UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0)
    return fail(systemError(fmt::format("single instance: {}", lockPath.string()), errno));

  const auto deadline = Clock::now() + kReachWait;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK)
      return fail(systemError(fmt::format("single instance: lock {}", lockPath.string()), errno));
    // Another process holds the lock. It may still be starting (not yet
    // listening) or just ending (lock about to be free): try both again.
    auto asked = askHolder(*addr, deadline);
    if (asked) return InstanceClaim{nullptr, std::move(*asked)};
    if (Clock::now() >= deadline)
      return fail(Error::wrap(
          asked.error(),
          fmt::format("single instance: another instance holds {} but does not answer: {}",
                      lockPath.string(), asked.error().text()),
          ErrorKind::Timeout));
    std::this_thread::sleep_for(kRetryPause);
  }

  // The lock is ours, so a socket file left there belongs to an instance
  // that ended without removing it.
  if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT)
    return fail(systemError(fmt::format("single instance: {}", socketPath.string()), errno));
  UniqueFd listenFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listenFd.get() < 0) return fail(systemError("single instance: socket", errno));
  if (::bind(listenFd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(listenFd.get(), 8) != 0)
    return fail(
        systemError(fmt::format("single instance: listen on {}", socketPath.string()), errno));
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) return fail(systemError("single instance: pipe", errno));
  return InstanceClaim{
      std::unique_ptr<SingleInstance>(
          new SingleInstance(lock.release(), listenFd.release(), stop[0], stop[1], socketPath)),
      {}};
}

SingleInstance::SingleInstance(int lockFd, int listenFd, int stopFd, int wakeFd, fs::path socket)
    : lockFd_(lockFd),
      listenFd_(listenFd),
      stopFd_(stopFd),
      wakeFd_(wakeFd),
      socketPath_(std::move(socket)),
      listener_([this] { listen(listenFd_, stopFd_); }) {}

SingleInstance::~SingleInstance() {
  [[maybe_unused]] const auto n = ::write(wakeFd_, "x", 1);
  listener_.join();
  ::close(listenFd_);
  // Before the lock goes: once it is free, the socket may be the next holder's.
  ::unlink(socketPath_.c_str());
  ::close(lockFd_);
  ::close(stopFd_);
  ::close(wakeFd_);
}

void SingleInstance::onShowRequest(std::function<std::string()> handler) {
  std::lock_guard lock(handlerMu_);
  handler_ = std::move(handler);
}

void SingleInstance::listen(int listenFd, int stopFd) {
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    UniqueFd client(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() >= 0) serve(client.get());
  }
}

void SingleInstance::serve(int client) {
  auto line = readLine(client, Clock::now() + kPeerWait);
  if (!line || *line != kShow) return;
  std::string address;
  {
    std::lock_guard lock(handlerMu_);
    if (handler_) address = handler_();
  }
  // One line only: an address with a line break would end the answer early.
  if (address.find_first_of("\r\n") != std::string::npos) address.clear();
  sendAll(client, std::string(kDone) + (address.empty() ? "" : " " + address) + '\n');
}

}  // namespace korvel
