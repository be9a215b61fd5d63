#pragma once
// One client's line-by-line exchange with a simulated instrument, as a
// server drives it: every program message (a line without its terminator) is
// handed over, and responses are taken when the server is ready to send them.
#include <optional>
#include <string>
#include <string_view>

namespace korvel::sim {

class MessagePort {
 public:
  virtual ~MessagePort() = default;
  virtual void message(std::string_view line) = 0;
  // True when a response waits to be taken.
  virtual bool responseWaiting() = 0;
  // The next response to send, without its line feed.
  virtual std::optional<std::string> takeResponse() = 0;
  // The client sent a line longer than the input buffer; it was dropped.
  virtual void overrun() = 0;
};

}  // namespace korvel::sim
