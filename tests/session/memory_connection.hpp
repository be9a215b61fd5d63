#pragma once
// An in-memory connection for transport tests that need exact control:
// every write is recorded with its start and end time, a responder queues the
// bytes the "instrument" answers, writes can be made to fail, and reads never
// wait: with nothing queued a read fails at once with a time-out.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/connection.hpp"
#include "session/power_supply.hpp"

namespace korvel::session::test {

class MemoryConnection : public Connection, public ReadDeadline, public InputReset {
 public:
  struct Write {
    std::string bytes;
    Clock::time_point start;
    Clock::time_point end;
  };

  std::function<std::string(const std::string& written)> respond;
  std::optional<Error> writeError;
  std::string incoming;
  std::vector<Write> writes;
  std::vector<Clock::time_point> deadlines;
  int resets = 0;
  bool closed = false;

  Result<std::size_t> read(std::span<char> buf) override {
    if (incoming.empty()) return fail(ErrorKind::Timeout, "memory read: timeout");
    const std::size_t n = std::min(buf.size(), incoming.size());
    incoming.copy(buf.data(), n);
    incoming.erase(0, n);
    return n;
  }
  Status write(std::string_view data) override {
    const auto start = Clock::now();
    if (writeError) return fail(*writeError);
    writes.push_back({std::string(data), start, Clock::now()});
    if (respond) incoming += respond(std::string(data));
    return ok();
  }
  Status close() override {
    closed = true;
    return ok();
  }
  void setReadDeadline(Clock::time_point deadline) override { deadlines.push_back(deadline); }
  void ResetInput() override {
    ++resets;
    incoming.clear();
  }
};

// The log as "dir content" lines, for comparing whole sequences.
inline std::vector<std::string> logLines(const PowerSupply& ps) {
  std::vector<std::string> out;
  for (const auto& e : ps.GetLog()) out.push_back(e.Direction + " " + e.Content);
  return out;
}

}  // namespace korvel::session::test
