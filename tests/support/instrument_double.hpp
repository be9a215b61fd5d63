#pragma once
// A line-based instrument on a 127.0.0.1 socket for tests and benchmarks.
// Every line it receives (without its line feed) is recorded with the time
// it came and handed to a handler, whose Action says what to answer: a
// reply, several lines, bytes without a line feed, a delayed reply,
// silence, or hanging up. One client at a time; a new client replaces the
// old one, so a transport can reconnect. The double owns its thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvel::test {

struct Action {
  std::string bytes;                   // sent exactly as they are; empty = nothing
  std::chrono::milliseconds delay{0};  // waited before sending (or hanging up)
  bool hangUp = false;                 // close the client afterwards

  static Action silence() { return {}; }
  static Action reply(std::string_view text) { return {std::string(text) + "\n"}; }
  // Several lines in one write, e.g. a reply that has a second line.
  static Action lines(std::initializer_list<std::string_view> texts);
  // For replies without line feed, with CR LF, partial replies.
  static Action raw(std::string bytes) { return {std::move(bytes)}; }
  static Action close() { return {{}, {}, true}; }

  Action after(std::chrono::milliseconds d) const;
  Action thenClose() const;
};

using Handler = std::function<Action(const std::string& line)>;

// Answers lines found in replies with their reply; every other line gets otherwise.
Handler cannedReplies(std::map<std::string, std::string> replies,
                      Action otherwise = Action::silence());
// The n-th line received gets the n-th action; lines after the last get silence.
Handler scriptedActions(std::vector<Action> actions);

class InstrumentDouble {
 public:
  using Clock = std::chrono::steady_clock;
  struct Received {
    std::string line;
    Clock::time_point at;
  };

  explicit InstrumentDouble(Handler handler = cannedReplies({}));
  ~InstrumentDouble();
  InstrumentDouble(const InstrumentDouble&) = delete;
  InstrumentDouble& operator=(const InstrumentDouble&) = delete;

  static constexpr const char* host() { return "127.0.0.1"; }
  int port() const { return port_; }
  void setHandler(Handler handler);

  std::vector<Received> received() const;
  std::vector<std::string> lines() const;
  int connections() const;
  // Actions that have written their bytes.
  std::size_t repliesSent() const;

  // Bounded waits: true when the condition held within the time.
  bool waitForLines(std::size_t n,
                    std::chrono::milliseconds within = std::chrono::seconds(5)) const;
  bool waitForConnections(int n, std::chrono::milliseconds within = std::chrono::seconds(5)) const;
  bool waitForRepliesSent(std::size_t n,
                          std::chrono::milliseconds within = std::chrono::seconds(5)) const;
  // True when the current client has gone (hung up by either side).
  bool waitForNoClient(std::chrono::milliseconds within = std::chrono::seconds(5)) const;

  // Sends bytes to the current client unasked (a reply that comes late, a
  // line nobody asked for), also while a delayed reply is still waited for;
  // counts as a reply sent once written.
  void push(std::string bytes);
  // Hangs up on the current client now; returns once it is closed.
  void disconnect();

 private:
  void run(std::stop_token stop);
  void serveLine(const std::string& line, const std::stop_token& stop);
  void sendAll(std::string_view bytes);
  void closeClient();
  void wake() const;
  template <class Pred>
  bool waitFor(std::chrono::milliseconds within, Pred pred) const;

  int listenFd_ = -1;
  int wakeFd_ = -1;
  int clientFd_ = -1;  // used by the double's thread only
  int port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable_any changed_;
  Handler handler_;
  std::vector<Received> received_;
  int connections_ = 0;
  bool clientOpen_ = false;
  bool disconnectWanted_ = false;
  std::vector<std::string> pushes_;
  std::size_t repliesSent_ = 0;

  std::jthread thread_;  // last: started after everything above exists
};

}  // namespace korvel::test
