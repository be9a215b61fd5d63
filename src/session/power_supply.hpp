#pragma once
// The one road to the instrument: a PowerSupply owns one connection,
// serialises every exchange on it, paces commands, waits for replies with a
// time-out, throws away replies that come too late and keeps the SCPI log.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "platform/serial_ports.hpp"
#include "session/connection.hpp"
#include "session/errors.hpp"
#include "session/line_reader.hpp"
#include "session/name_lookup.hpp"
#include "session/scpi_log.hpp"

namespace korvel::session {

class PowerSupply;

// The transport as seen from inside PowerSupply::Do: its operations run with
// the I/O lock already held. Valid only while the callback runs.
class Bus {
 public:
  void Command(std::string_view text);
  std::string Query(std::string_view text);  // "ERR" on any error
  [[nodiscard]] Result<std::string> QueryE(std::string_view text);
  // The instrument needs d after the last write (it is switching channels):
  // the next write waits until then, and a query listens for unasked input
  // in that time, so its listening window is not paid on top of it.
  void Settle(std::chrono::nanoseconds d);

 private:
  friend class PowerSupply;
  explicit Bus(PowerSupply& supply) : p(supply) {}
  PowerSupply& p;
};

using StaleHook = std::function<void(const std::string& text)>;
using PortLister = std::function<Result<std::vector<SerialPortInfo>>()>;

class PowerSupply {
 public:
  // ConnectUSB asks listPorts for the serial ports, ConnectEthernet asks
  // resolver for host names; the defaults are this machine's.
  explicit PowerSupply(
      PortLister listPorts = [] { return listSerialPorts(); },
      NameResolver& resolver = systemResolver());
  ~PowerSupply();
  PowerSupply(const PowerSupply&) = delete;
  PowerSupply& operator=(const PowerSupply&) = delete;

  // Connection management. A failed connect returns the cause unchanged and
  // stores it as LastError. An Ethernet connect, name lookup included, ends
  // within 5 s; stop gives up a lookup still under way (shut-down).
  [[nodiscard]] Status ConnectEthernet(std::string_view host, int port, std::stop_token stop = {});
  [[nodiscard]] Status ConnectCOM(const std::string& port, int baudRate, int dataBits,
                                  std::string_view stopBits, std::string_view parity);
  [[nodiscard]] Status ConnectUSB(std::string_view vendorId, std::string_view productId,
                                  std::string_view serialNumber, const std::string& fallbackPort,
                                  int baudRate);
  void Attach(std::shared_ptr<Connection> conn);
  // A flag, never the I/O lock: asking does not wait behind a long exchange.
  bool Connected() const { return connected_.load(); }
  // Exchanges that start while Close waits for the I/O lock fail at once, so
  // closing waits for at most the one reply under way.
  void Close();
  void Drop(const Error& err);
  std::optional<Error> LastError() const;

  // Exchanges, each under the I/O lock. Command failures only show as a
  // dropped connection; Query turns every error into "ERR".
  void Command(std::string_view text);
  std::string Query(std::string_view text);
  [[nodiscard]] Result<std::string> QueryE(std::string_view text);
  // Throws away what the instrument still sends unasked: under the I/O lock,
  // listens until 150 ms pass without data or 1 s in all, as after a reply
  // time-out (a serial port waits 150 ms and empties its input buffer).
  // What came is logged, counted and reported as a late reply. Call it before
  // identifying the instrument, so an old reply is not taken for its identity.
  void DiscardInput();
  // Runs fn(Bus&) under the I/O lock, so the whole sequence is uninterrupted
  // on the wire; returns what fn returns. fn must not call this PowerSupply
  // other than through the Bus.
  template <class F>
  decltype(auto) Do(F&& fn) {
    std::lock_guard lock(mu_);
    Bus bus(*this);
    return std::forward<F>(fn)(bus);
  }

  // Settings and observation; safe from any thread while an exchange runs.
  void SetReadTimeout(std::int64_t ms);  // 0 or below: 1 ms
  std::chrono::nanoseconds ReadTimeout() const;
  void SetCommandDelay(std::int64_t ms);  // negative: 0
  // The hooks run on the exchanging thread with the I/O lock held: they must
  // not call back into this PowerSupply.
  void SetLogHook(LogHook hook) { log_.setHook(std::move(hook)); }
  void OnStale(StaleHook hook);
  std::uint64_t StaleReplies() const { return stale_.load(); }
  std::vector<SCPILogEntry> GetLog() const { return log_.entries(); }
  void ClearLog() { log_.clear(); }

 private:
  friend class Bus;

  void commandLocked(std::string_view text);
  [[nodiscard]] Result<std::string> queryLockedE(std::string_view text);
  [[nodiscard]] Status writeLocked(std::string_view text);
  // The least time from the end of the last write to the next one.
  std::chrono::nanoseconds gapLocked() const;
  void pace();
  void discardLocked(std::chrono::nanoseconds wait, std::chrono::nanoseconds limit);
  void flushInput();
  void dropLocked(const Error& err);
  void setLastError(const Error& err);

  void setConnLocked(std::shared_ptr<Connection> conn);

  std::shared_ptr<Connection> conn_;
  std::unique_ptr<LineReader> reader_;
  std::mutex mu_;                       // the I/O lock
  std::atomic<bool> connected_{false};  // conn_ is set; written under mu_
  std::atomic<int> closing_{0};         // Close calls waiting for mu_
  ScpiLog log_;
  std::atomic<std::int64_t> timeoutNs_{2'000'000'000};
  std::atomic<std::int64_t> delayNs_{0};
  std::optional<Clock::time_point> lastIO_;  // end of the last write
  std::chrono::nanoseconds settle_{0};       // Bus::Settle for the next write
  mutable std::mutex errMu_;
  std::optional<Error> lastErr_;
  std::atomic<std::uint64_t> stale_{0};
  std::atomic<std::shared_ptr<const StaleHook>> onStale_;
  PortLister listPorts_;
  NameResolver* resolver_;
};

}  // namespace korvel::session
