#pragma once
// The built scpi-sim serving one shipped device profile on a free port of
// 127.0.0.1, as a child process for tests and benchmarks.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvel::test {

class ScpiSimProcess {
 public:
  // Starts exe with the profile and any further options, and waits (bounded)
  // for its "listening on" line; throws std::runtime_error when it does not
  // come up.
  ScpiSimProcess(const std::filesystem::path& exe, const std::string& profile,
                 const std::vector<std::string>& options = {});
  ~ScpiSimProcess();  // ends the child (SIGTERM) and reaps it
  ScpiSimProcess(const ScpiSimProcess&) = delete;
  ScpiSimProcess& operator=(const ScpiSimProcess&) = delete;

  int port() const { return port_; }

 private:
  void stop();

  pid_t pid_ = -1;
  int port_ = 0;
};

// The program's configuration for a supply reached over the network at
// 127.0.0.1:port and described by the device profile.
std::string ethernetConfig(const std::string& profile, int port);

}  // namespace korvel::test
