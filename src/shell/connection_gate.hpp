#pragma once
// The page server's door. One thread accepts the connections and reads each
// request head (request line and headers) without a thread per connection,
// within a deadline and with caps on how many connections it holds, in all
// and per peer. Only a complete head is handed on, so a client that sends
// slowly or not at all never holds a worker.
//
// Connections also end here: after its answer a connection stops sending and
// waits a short, bounded time for the client to close, discarding what it
// still sends. A plain close with unread input would reset the connection,
// and the client could lose the answer it has not read yet.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"

namespace korvel {

struct GateLimits {
  // The whole head must arrive within this time of the connect ...
  std::chrono::milliseconds headDeadline{2000};
  // ... and within this many bytes: room for several header lines of the
  // longest the HTTP library takes (8 KiB), such as a large Cookie header.
  std::size_t maxHeadBytes = 32 * 1024;
  // Connections held here at once (heads being read, answered connections
  // waiting for their close), in all and from one peer address. A new one
  // pushes out the oldest: a client that has nothing to hide sends its head
  // at once, so the oldest is the one that holds back.
  std::size_t maxHeld = 128;
  std::size_t maxHeldPerPeer = 64;
  // How long an answered connection waits for the client to close, and how
  // much of what it still sends is discarded meanwhile.
  std::chrono::milliseconds lingerTime{1000};
  std::size_t lingerBytes = 64 * 1024;
};

class ConnectionGate {
 public:
  // Called on the gate's thread, so it must not block, with a connection
  // (non-blocking socket) whose head is complete and every byte read from it
  // so far: the head and perhaps the start of a body. It owns the socket from
  // then on and ends it with closeGently() or answer().
  using Admit = std::function<void(int fd, std::string received)>;

  // Takes over the listening socket (non-blocking; closed on failure too) and
  // starts accepting.
  [[nodiscard]] static Result<std::unique_ptr<ConnectionGate>> open(int listenFd, GateLimits limits,
                                                                    Admit admit);
  ~ConnectionGate();  // stops
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Ends accepting and closes the listening socket and every connection held
  // here; a connection handed back later is closed at once. Safe to repeat.
  void stop();

  // Ends an answered connection: no more sending, then close once the
  // client closes (bounded, see GateLimits). Any thread.
  void closeGently(int fd);
  // Sends a short error answer ({"error": text}) without waiting and closes
  // gently. Any thread.
  void answer(int fd, int status, std::string_view text);

 private:
  using Clock = std::chrono::steady_clock;
  struct Held {
    int fd;
    std::uint32_t peer;
    Clock::time_point deadline;
    bool answered = false;  // only waiting for the client to close
    std::size_t discarded = 0;
    std::string head;
  };
  using HeldIt = std::list<Held>::iterator;

  ConnectionGate(int listenFd, int wakeFd, GateLimits limits, Admit admit);

  void run(std::stop_token stop);
  void takeHandedBack(Clock::time_point now);
  // Accepts what is waiting; returns until when accepting pauses (no free
  // file descriptor), or a past time.
  Clock::time_point acceptWaiting(Clock::time_point now);
  void hold(int fd, std::uint32_t peer, bool answered, Clock::time_point deadline);
  // Reads from a held connection; false when it is gone from the list.
  bool service(HeldIt it);
  void release(HeldIt it);

  const int listenFd_;
  const GateLimits limits_;
  const Admit admit_;
  int wakeFd_;
  std::list<Held> held_;         // the gate's thread only; oldest first
  std::vector<char> scratch_;    // the gate's thread only
  std::mutex mu_;                // guards the two below
  std::vector<int> handedBack_;  // answered connections for the gate's thread
  bool stopped_ = false;
  std::jthread thread_;  // last: starts once everything above is ready
};

}  // namespace korvel
