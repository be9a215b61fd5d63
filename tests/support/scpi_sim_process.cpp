/*
 * Runs the simulator as a child process and learns its port from the first line it prints. The
 * constructor forks, reads the child's standard output through a pipe with firstLine and parses
 * the number. stop signals and reaps the child, both after a failed start and from the destructor.
 */
#include "support/scpi_sim_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <vector>

namespace korvel::test {
namespace {

using Clock = std::chrono::steady_clock;

// The first line the child prints, read within the bound; empty when none came.
std::string firstLine(int fd, std::chrono::milliseconds bound) {
  // One deadline covers the whole line, so a child that prints it in small pieces cannot stretch
  // the bound.
  const auto until = Clock::now() + bound;
  std::string text;
  while (text.find('\n') == std::string::npos) {
    // The cast drops fractions: 0.6 ms left becomes 0 and counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    char chunk[256];
    const auto got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

ScpiSimProcess::ScpiSimProcess(const std::filesystem::path& exe, const std::string& profile,
                               const std::vector<std::string>& options) {
  int fds[2];
  // Both ends close on exec, while the copy that dup2 puts on standard output stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Everything the child needs is made before fork: only exec runs after it.
  std::vector<std::string> argv{exe.string(), "--profile", profile,    "--port",
                                "0",          "--bind",    "127.0.0.1"};
  argv.insert(argv.end(), options.begin(), options.end());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    throw std::runtime_error("fork failed");
  }
  // The parent's write end is closed by now, so a child that exits without printing gives end of
  // file at once instead of using up the ten seconds.
  const std::string line = firstLine(fds[0], std::chrono::seconds(10));
  ::close(fds[0]);
  std::smatch m;
  if (!std::regex_match(line, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) {
    stop();
    throw std::runtime_error("scpi-sim did not start (" + exe.string() + "): '" + line + "'");
  }
  port_ = std::stoi(m[1].str());
}

ScpiSimProcess::~ScpiSimProcess() {
  stop();
}

void ScpiSimProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string ethernetConfig(const std::string& profile, int port) {
  return "interface: ETHERNET\nscpi_config_file: " + profile +
         "\nethernet: {ip: 127.0.0.1, port: " + std::to_string(port) + "}\n";
}

}  // namespace korvel::test
