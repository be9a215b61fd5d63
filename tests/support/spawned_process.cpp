/*
 * Runs a child program with its standard output on a pipe and turns the raw bytes into lines and
 * the wait status into one number. The constructor forks, readLine polls the pipe and keeps what
 * follows a line in a buffer, and waitExit polls for the end and stores the code. That stored code
 * marks the child as reaped, which later waits, signals and the destructor rely on. runProgram
 * chains these steps under one shared deadline.
 */
#include "support/spawned_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

extern char** environ;

namespace korvel::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Inherited entries named in changes are dropped before the new values are appended, so a changed
// variable doesn't appear twice. With A=1 inherited and A set to 2, only A=2 is passed on.
std::vector<std::string> childEnvironment(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (!changes.contains(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

// Exit code 3 gives 3, and an end by SIGKILL (9) gives -9, so the sign tells the two apart.
int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

}  // namespace

SpawnedProcess::SpawnedProcess(const std::vector<std::string>& argv, const EnvChanges& env) {
  int fds[2];
  if (argv.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return;
  // Everything the child needs is made before fork: only exec calls after it.
  std::vector<std::string> envText = childEnvironment(env);
  // These arrays only point into argv and envText, so neither may change before the exec.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent's copy of the write end is closed first, since otherwise reading would not reach
  // the end of output after the child is gone.
  out_ = fds[0];
  if (pid_ < 0) {
    ::close(out_);
    out_ = -1;
  }
}

SpawnedProcess::~SpawnedProcess() {
  if (started() && !exit_) {
    signal(SIGTERM);
    if (!waitExit(10s)) {
      signal(SIGKILL);
      waitExit(10s);
    }
  }
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> SpawnedProcess::readLine(std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  for (;;) {
    // The buffer is searched before polling because one read can bring several lines: after
    // "a\nb\n" the next call returns "b" without touching the pipe.
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    // A bound of zero still looks once at what has arrived.
    const auto left =
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()), 0ms);
    pollfd p{out_, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    char chunk[4096];
    const auto got = ::read(out_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::optional<int> SpawnedProcess::waitExit(std::chrono::milliseconds bound) {
  // A child can be reaped only once, so later calls return the stored code.
  if (exit_ || !started()) return exit_;
  const auto until = Clock::now() + bound;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_ = decodeStatus(status);
      return exit_;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

void SpawnedProcess::signal(int sig) {
  // Once the child is reaped the system may give its pid to another process, hence the check.
  if (started() && !exit_) ::kill(pid_, sig);
}

RunResult runProgram(const std::vector<std::string>& argv, const EnvChanges& env,
                     std::chrono::milliseconds bound) {
  SpawnedProcess process(argv, env);
  RunResult result;
  const auto until = Clock::now() + bound;
  // Past the deadline the bound turns negative, which readLine raises to zero.
  while (auto line = process.readLine(
             std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())))
    result.output += *line + "\n";
  if (auto code = process.waitExit(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max(until - Clock::now(), Clock::duration(0)))))
    result.exitCode = *code;
  return result;
}

bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && ::access((std::filesystem::path(folder) / name).c_str(), X_OK) == 0)
      return true;
  return false;
}

}  // namespace korvel::test
