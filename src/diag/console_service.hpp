#pragma once
// The SCPI console: raw lines to the instrument, sequence files, the
// shortest reliable reply time-out, and the communication log. Everything
// goes to the transport as plain text, without the profile's channel
// handling. The lock (closed at every start) lets only queries through and
// refuses sequences; locking also stops a sequence that is running.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/action_result.hpp"
#include "core/context.hpp"
#include "core/listeners.hpp"
#include "session/scpi_log.hpp"

namespace korvel {

class Operations;

namespace diag {

class ConsoleService {
 public:
  ConsoleService(const ServiceContext& ctx, HealthSwitch& health) : ctx_(ctx), health_(health) {}

  void bind(Operations& ops);

  ActionResult ConsoleSend(const std::string& line);
  // Returns the value given.
  bool SetConsoleLocked(bool locked);
  bool locked() const { return !unlocked_.load(); }
  // Asks for a file in SCPI_sequences and sends its commands; the result text.
  std::string LoadSCPISequence();
  // Searches the shortest reply time-out the instrument meets and keeps it
  // (transport, configuration in force, config.yaml); the result text.
  std::string MeasureTimeout();
  std::vector<session::SCPILogEntry> GetSCPILog();
  void ClearSCPILog();

 private:
  // Waits d after a command of the sequence started at generation; false
  // when the console was locked since or the program quits.
  bool pause(std::chrono::milliseconds d, std::uint64_t generation);

  ServiceContext ctx_;
  HealthSwitch& health_;
  std::atomic<bool> unlocked_{false};
  std::atomic<bool> measuring_{false};  // one time-out measurement at a time
  std::mutex mu_;
  std::condition_variable_any locked_;  // told when the console is locked
  std::uint64_t lockings_ = 0;          // guarded by mu_; counts the lockings
};

}  // namespace diag
}  // namespace korvel
