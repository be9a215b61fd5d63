#pragma once
// What the transport needs from a link to an instrument: read, write and
// close, plus optional capabilities that PowerSupply asks for at the moment
// of use (dynamic_cast), so a TCP socket, a serial port and an in-memory
// simulated device can all be attached.
//
// A PowerSupply never calls one connection from two threads at once, and it
// calls close() exactly once, after which no other call follows.
#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace korvel::session {

using Clock = std::chrono::steady_clock;

class Connection {
 public:
  virtual ~Connection() = default;

  // Reads at least one byte into buf and returns how many. Errors: a
  // time-out is an Error of kind Timeout (the connection stays usable);
  // anything else (peer closed, port gone) means the link is dead.
  // Returning 0 without an error is allowed but makes no progress; the
  // line reader gives up with a time-out after many such reads.
  [[nodiscard]] virtual Result<std::size_t> read(std::span<char> buf) = 0;
  // Writes all of data or fails.
  [[nodiscard]] virtual Status write(std::string_view data) = 0;
  [[nodiscard]] virtual Status close() = 0;
};

// Capability: reads fail with a Timeout error once the deadline has passed
// (also when data is waiting), until a later deadline is set. TCP and the
// simulated device offer it.
class ReadDeadline {
 public:
  virtual ~ReadDeadline() = default;
  virtual void setReadDeadline(Clock::time_point deadline) = 0;
};

// Capability of a serial port: the time-out bounds each single read, and the
// input buffer the operating system holds can be thrown away unseen.
class SerialControl {
 public:
  virtual ~SerialControl() = default;
  [[nodiscard]] virtual Status setReadTimeout(std::chrono::nanoseconds timeout) = 0;
  [[nodiscard]] virtual Status resetInputBuffer() = 0;
};

// Capability: forget everything received but not yet read. The simulated
// device offers it.
class InputReset {
 public:
  virtual ~InputReset() = default;
  virtual void ResetInput() = 0;
};

}  // namespace korvel::session
