#pragma once
// A program started by a test, with its standard output read line by line.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel::test {

// Environment changes for a child: a value sets the variable, nothing removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class SpawnedProcess {
 public:
  // Starts argv[0] (a path, or a name looked up on PATH). Standard error
  // stays the test's. started() is false when the program could not run.
  explicit SpawnedProcess(const std::vector<std::string>& argv, const EnvChanges& env = {});
  // Ends the program if it still runs (SIGTERM, then SIGKILL).
  ~SpawnedProcess();
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of standard output without its line end; nothing when the
  // output ended or no full line came within the bound.
  std::optional<std::string> readLine(std::chrono::milliseconds bound);
  // The exit code (minus the signal number when a signal ended it), or
  // nothing when the program still runs after the bound.
  std::optional<int> waitExit(std::chrono::milliseconds bound);
  void signal(int sig);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> exit_;
};

// Runs a program to its end (at most bound) and returns its exit code and
// standard output; exit code -1000 when it did not end in time.
struct RunResult {
  int exitCode = -1000;
  std::string output;
};
RunResult runProgram(const std::vector<std::string>& argv, const EnvChanges& env = {},
                     std::chrono::milliseconds bound = std::chrono::seconds(30));

// Whether a program of that name is on PATH.
bool onPath(const std::string& name);

}  // namespace korvel::test
