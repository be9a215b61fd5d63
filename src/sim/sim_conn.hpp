#pragma once
// An in-memory connection to a simulated device, attachable to a PowerSupply.
// Commands run synchronously inside write(), so a query's reply is queued
// before write() returns; read() blocks until a reply, the read deadline
// (2 s when none is set) or close().
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "session/connection.hpp"
#include "sim/sim_device.hpp"

namespace korvel::sim {

class SimConn final : public session::Connection,
                      public session::ReadDeadline,
                      public session::InputReset {
 public:
  static constexpr std::size_t kQueueCapacity = 256;  // further replies are dropped
  static constexpr std::chrono::seconds kDefaultWait{2};

  explicit SimConn(std::shared_ptr<SimDevice> dev);

  [[nodiscard]] Result<std::size_t> read(std::span<char> buf) override;
  [[nodiscard]] Status write(std::string_view data) override;
  [[nodiscard]] Status close() override;
  // A default-constructed time point clears the deadline.
  void setReadDeadline(session::Clock::time_point deadline) override;
  void ResetInput() override;

 private:
  std::shared_ptr<SimDevice> dev_;
  std::mutex mu_;
  std::condition_variable ready_;  // a reply was queued or the connection closed
  std::deque<std::string> out_;
  bool closed_ = false;
  std::string inbuf_;    // written bytes not yet ended by a line feed
  std::string pending_;  // the rest of the reply being read
  session::Clock::time_point deadline_{};
};

// A fresh connection to dev, as demo mode attaches one on every connect.
std::shared_ptr<session::Connection> newSimConn(std::shared_ptr<SimDevice> dev);

}  // namespace korvel::sim
