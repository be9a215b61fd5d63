#pragma once
// One client of scpi-sim: a TCP connection or a serial device, served on a
// thread of its own. Lines go to the instrument as they arrive; its responses
// are written back at once, unless a fault plan delays, drops, garbles them
// or hangs up.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "sim/message_port.hpp"
#include "sim/sim_faults.hpp"

namespace korvel::tools {

struct LinkOptions {
  std::string name;                    // for the traffic log
  bool serial = false;                 // a line that cannot hang up
  bool verbose = false;                // log traffic on stderr
  std::optional<sim::FaultDice> dice;  // none: no faults
};

class LinkServer {
 public:
  // Takes the descriptor and closes it when done.
  LinkServer(int fd, std::unique_ptr<sim::MessagePort> port, LinkOptions options);
  ~LinkServer();  // stops the thread and joins it
  LinkServer(const LinkServer&) = delete;
  LinkServer& operator=(const LinkServer&) = delete;

  // The client hung up, the line failed, or a fault ended the connection.
  bool done() const { return done_.load(); }

 private:
  void serve();
  bool lines();
  bool flush();
  bool flushHeld();
  bool send(std::string bytes);

  int fd_;
  int stopFd_;  // an eventfd that wakes the serving thread to end it
  std::unique_ptr<sim::MessagePort> port_;
  LinkOptions opt_;
  std::string input_;  // received, not yet a complete line
  std::optional<std::chrono::steady_clock::time_point> holdUntil_;  // a slow reply is due
  bool skipping_ = false;  // dropping the rest of an overlong line
  std::atomic<bool> done_{false};
  std::jthread thread_;
};

}  // namespace korvel::tools
