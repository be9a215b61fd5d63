/*
 * Starts socat with two pty addresses and learns their device paths from its log. The constructor
 * finds the program on PATH, spawns it with stderr sent to a file in the temporary folder, and
 * rereads that file until announcedPtys returns both paths. hangUp ends and reaps the process, and
 * the destructor relies on it too.
 */
#include "support/pty_pair.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace korvel::test {

namespace {

std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// The device paths socat announced so far ("... N PTY is /dev/pts/3"), once
// it reports that it relays.
std::vector<std::string> announcedPtys(const std::string& log) {
  std::vector<std::string> ptys;
  if (log.find("starting data transfer loop") == std::string::npos) return ptys;
  std::istringstream in(log);
  const std::string marker = "PTY is ";
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(marker);
    if (at != std::string::npos) ptys.push_back(line.substr(at + marker.size()));
  }
  return ptys;
}

}  // namespace

bool PtyPair::available() {
  return !findOnPath("socat").empty();
}

PtyPair::PtyPair() {
  const std::string socat = findOnPath("socat");
  if (socat.empty()) throw std::runtime_error("socat not found");
  const std::string logPath = (dir_ / "socat.log").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Doubling -d makes socat log the notices that announcedPtys looks for; raw and echo=0 keep the
  // terminals from changing bytes or echoing them back.
  std::vector<std::string> args = {socat, "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, socat.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start socat");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto ptys = announcedPtys(readFile(logPath));
    if (ptys.size() >= 2) {
      first_ = ptys[0];
      second_ = ptys[1];
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  // A destructor does not run when its constructor throws, so the child has to be ended and reaped
  // here first.
  throw std::runtime_error("socat did not announce its ptys: " + readFile(logPath));
}

void PtyPair::hangUp() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  // Makes a second call harmless, as when a test hangs up before the destructor does: the reaped
  // pid may already belong to another process.
  pid_ = -1;
}

PtyPair::~PtyPair() {
  hangUp();
}

}  // namespace korvel::test
