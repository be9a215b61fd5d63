/*
 * Runs every exchange with the instrument under mu_. A query drains stale input, waits out the
 * pacing gap, writes one line and reads one back; a time-out keeps the connection, while any other
 * I/O error drops it. The Connect functions open a transport and hand it to Attach, which gives it
 * a fresh LineReader. Functions with Locked in their name, and also pace and flushInput, expect
 * the caller to hold mu_; Bus calls the Locked ones directly because mu_ is not recursive. lastIO_
 * and settle_ carry the pacing from one exchange to the next.
 */
#include "session/power_supply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <thread>

#include "base/text.hpp"
#include "session/serial_conn.hpp"
#include "session/serial_port.hpp"
#include "session/tcp_connection.hpp"
#include "session/usb_port.hpp"

namespace korvel::session {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

// Covers name lookup and all connection attempts together, not each one.
constexpr auto kConnectTimeout = 5s;
constexpr nanoseconds kDefaultReplyTimeout = 2s;
// After a time-out, listen for a late reply until this long without data...
constexpr nanoseconds kLateReplyWait = 150ms;
// ...or this long in all.
constexpr nanoseconds kLateReplyLimit = 1s;
// Used even when no gap is pending, so that input which has already arrived is still picked up
// before a query.
constexpr nanoseconds kMinFlushWindow = 1ms;
// Bytes taken per read, not a cap on what is discarded.
constexpr std::size_t kDiscardChunk = 512;
// Keeps ms × 1 000 000 and now + time-out inside 64-bit nanoseconds.
constexpr std::int64_t kMaxMillis = 1'000'000'000'000;

// The white-space separated pieces of s joined with single blanks.
std::string joinFields(std::string_view s) {
  // For example "  12.0   OK " becomes "12.0 OK"; input of blanks alone gives an empty string,
  // which discardLocked treats as nothing received.
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    while (i < s.size() && text::isBlank(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !text::isBlank(s[i])) ++i;
    // No field began here, so only trailing blanks were left.
    if (i == start) break;
    if (!out.empty()) out += ' ';
    out.append(s.substr(start, i - start));
  }
  return out;
}

// ErrIO with the cause's text after it; wraps ErrIO (not the cause), so a
// failure is never mistaken for a time-out.
Error ioFailure(std::string_view what) {
  return Error::wrap(ErrIO, fmt::format("{}: {}", ErrIO.text(), what), ErrorKind::IO);
}

// Unknown or empty text falls back to one stop bit instead of failing the connect.
StopBits parseStopBits(std::string_view text) {
  text = text::trim(text);
  if (text == "2") return StopBits::Two;
  if (text == "1.5") return StopBits::OneAndHalf;
  return StopBits::One;
}

// Case and outer blanks are ignored; unknown or empty text means no parity.
Parity parseParity(std::string_view text) {
  const std::string p = text::toLower(text::trim(text));
  if (p == "odd") return Parity::Odd;
  if (p == "even") return Parity::Even;
  if (p == "mark") return Parity::Mark;
  if (p == "space") return Parity::Space;
  return Parity::None;
}

// Caps the upper end only; the callers deal with zero and negative values first.
std::int64_t clampMillis(std::int64_t ms) {
  return std::min(ms, kMaxMillis);
}

}  // namespace

// ---- Bus ----

void Bus::Command(std::string_view text) {
  p.commandLocked(text);
}

std::string Bus::Query(std::string_view text) {
  return QueryE(text).value_or("ERR");
}

Result<std::string> Bus::QueryE(std::string_view text) {
  return p.queryLockedE(text);
}

// Keeps the longer request: Settle(200ms) followed by Settle(50ms) still leaves 200 ms. The next
// write uses it up.
void Bus::Settle(nanoseconds d) {
  p.settle_ = std::max(p.settle_, d);
}

// ---- connection management ----

PowerSupply::PowerSupply(PortLister listPorts, NameResolver& resolver)
    : listPorts_(std::move(listPorts)), resolver_(&resolver) {}

PowerSupply::~PowerSupply() {
  Close();
}

Status PowerSupply::ConnectEthernet(std::string_view host, int port, std::stop_token stop) {
  if (text::trim(host).empty()) return fail(ErrorKind::Invalid, "ethernet: empty IP address");
  auto conn =
      TcpConnection::dial(joinHostPort(host, port), kConnectTimeout, std::move(stop), *resolver_);
  if (!conn) {
    setLastError(conn.error());
    return fail(conn.error());
  }
  // Best effort: a socket that refuses these options still works.
  (void)(*conn)->setNoDelay(true);
  (void)(*conn)->setKeepAlive(true);
  // Reached only after a successful dial, so a failed connect leaves the present connection in
  // place.
  Attach(std::move(*conn));
  return ok();
}

Status PowerSupply::ConnectCOM(const std::string& port, int baudRate, int dataBits,
                               std::string_view stopBits, std::string_view parity) {
  const SerialMode mode{baudRate, dataBits, parseParity(parity), parseStopBits(stopBits)};
  auto opened = SerialPort::open(port, mode);
  if (!opened) {
    setLastError(opened.error());
    return fail(opened.error());
  }
  Attach(std::make_shared<SerialConn>(std::move(*opened)));
  return ok();
}

// The fallback port serves both a failed enumeration and a missing device. Once a matching device
// is found, its port is the only one tried, even if opening it fails.
Status PowerSupply::ConnectUSB(std::string_view vendorId, std::string_view productId,
                               std::string_view serialNumber, const std::string& fallbackPort,
                               int baudRate) {
  const std::string vid = normaliseUsbId(vendorId);
  const std::string pid = normaliseUsbId(productId);
  auto ports = listPorts_();
  if (!ports) {
    if (fallbackPort.empty()) {
      setLastError(ports.error());
      return fail(Error::prefixed("USB enumeration failed", ports.error()));
    }
  } else if (const SerialPortInfo* found = findUsbPort(*ports, vid, pid, serialNumber)) {
    return ConnectCOM(found->name, baudRate, 8, "1", "none");
  } else if (fallbackPort.empty()) {
    Error err(ErrorKind::NotFound,
              fmt::format("no USB device found matching VID={} PID={} Serial={}", vid, pid,
                          serialNumber));
    setLastError(err);
    return fail(err);
  }
  return ConnectCOM(fallbackPort, baudRate, 8, "1", "none");
}

// Waits for the exchange under way, then swaps connection and reader together, so no bytes
// buffered from the old connection reach the new one. A null conn leaves the supply disconnected.
void PowerSupply::Attach(std::shared_ptr<Connection> conn) {
  std::shared_ptr<Connection> previous;
  {
    std::lock_guard lock(mu_);
    previous = conn_;
    setConnLocked(std::move(conn));
    reader_ = conn_ ? std::make_unique<LineReader>(conn_) : nullptr;
  }
  // Closed after mu_ is released, so a slow close does not hold up exchanges on the new
  // connection.
  if (previous) (void)previous->close();
}

// Every change of conn_ goes through here, which keeps connected_ in step for callers that ask
// without the lock.
void PowerSupply::setConnLocked(std::shared_ptr<Connection> conn) {
  conn_ = std::move(conn);
  connected_ = conn_ != nullptr;
}

void PowerSupply::Close() {
  std::shared_ptr<Connection> conn;
  // Raised before waiting for mu_: an exchange that gets the lock first sees it and gives up. A
  // counter rather than a flag, so that overlapping Close calls do not cancel each other's mark.
  ++closing_;
  {
    std::lock_guard lock(mu_);
    conn = conn_;
    setConnLocked(nullptr);
  }
  // conn_ is already null by now, so later exchanges are refused without the counter.
  --closing_;
  if (conn) (void)conn->close();
}

void PowerSupply::Drop(const Error& err) {
  std::lock_guard lock(mu_);
  dropLocked(err);
}

std::optional<Error> PowerSupply::LastError() const {
  std::lock_guard lock(errMu_);
  return lastErr_;
}

// errMu_ is separate from mu_ because this is called both with and without the I/O lock, and
// LastError need not wait for an exchange. Where both are held, mu_ is taken first.
void PowerSupply::setLastError(const Error& err) {
  std::lock_guard lock(errMu_);
  lastErr_ = err;
}

// Records the error even when nothing is connected, but closes and logs only if a connection was
// there, so a second drop adds no second log line.
void PowerSupply::dropLocked(const Error& err) {
  setLastError(err);
  // The reader keeps its own reference; it is not used again before the next Attach.
  if (auto conn = conn_) {
    setConnLocked(nullptr);
    (void)conn->close();
    log_.add("<<", fmt::format("ERR (connection lost: {})", err.text()));
  }
}

// ---- exchanges ----

void PowerSupply::Command(std::string_view text) {
  std::lock_guard lock(mu_);
  commandLocked(text);
}

std::string PowerSupply::Query(std::string_view text) {
  return QueryE(text).value_or("ERR");
}

Result<std::string> PowerSupply::QueryE(std::string_view text) {
  std::lock_guard lock(mu_);
  return queryLockedE(text);
}

void PowerSupply::DiscardInput() {
  std::lock_guard lock(mu_);
  discardLocked(kLateReplyWait, kLateReplyLimit);
}

// The larger of the two waits counts, not their sum: a 50 ms command delay with a 200 ms settling
// time gives 200 ms.
nanoseconds PowerSupply::gapLocked() const {
  return std::max(nanoseconds(delayNs_.load()), settle_);
}

// Sleeps only for what is left of the gap: with a gap of 200 ms and the last write 120 ms ago,
// that is 80 ms. Before the first write there is nothing to measure from, so it returns at once.
void PowerSupply::pace() {
  const nanoseconds gap = gapLocked();
  if (gap <= nanoseconds::zero() || !lastIO_) return;
  const auto left = gap - (Clock::now() - *lastIO_);
  if (left > nanoseconds::zero()) std::this_thread::sleep_for(left);
}

Status PowerSupply::writeLocked(std::string_view text) {
  pace();
  std::string line;
  line.reserve(text.size() + 1);
  // Text and line feed go out in a single write call.
  line.append(text).push_back('\n');
  auto st = conn_->write(line);
  // Set on failure too. Taken after the write returns, so time spent writing does not count
  // towards the next gap.
  lastIO_ = Clock::now();
  settle_ = nanoseconds::zero();
  return st;
}

// Blank text, a missing connection or a pending Close makes this a silent no-op, without even a
// log entry.
void PowerSupply::commandLocked(std::string_view text) {
  if (text::trim(text).empty() || !conn_ || closing_ > 0) return;
  log_.add(">>", text);
  if (auto st = writeLocked(text); !st) dropLocked(st.error());
}

// Blank text gives ErrIO and leaves the connection alone. A time-out gives ErrTimeout itself,
// while failures that drop the connection come back wrapped in ErrIO.
Result<std::string> PowerSupply::queryLockedE(std::string_view text) {
  if (text::trim(text).empty()) return fail(ErrIO);
  if (!conn_ || !reader_ || closing_ > 0) return fail(ErrNotConnected);
  log_.add(">>", text);

  // Without this, a late answer to an earlier query would be read as the answer to this one.
  flushInput();
  // The flush reads from the connection and may have dropped it; writeLocked uses conn_ unchecked.
  if (!conn_) return fail(ioFailure("connection lost"));

  if (auto st = writeLocked(text); !st) {
    dropLocked(st.error());
    return fail(ioFailure(st.error().text()));
  }

  // On a deadline the time-out bounds the whole line; on a serial port each
  // single read, so a reply that keeps trickling in is waited for.
  const nanoseconds timeout = ReadTimeout();
  // Computed only after the write, since writeLocked may sleep in pace and that sleep must not eat
  // into the time for the reply.
  if (auto* deadline = dynamic_cast<ReadDeadline*>(conn_.get()))
    deadline->setReadDeadline(Clock::now() + timeout);
  if (auto* serial = dynamic_cast<SerialControl*>(conn_.get()))
    (void)serial->setReadTimeout(timeout);

  auto line = reader_->readLine();
  std::string reply(text::trim(line.text));
  // An empty line is a valid reply and is returned as an empty string.
  if (!line.error) {
    log_.add("<<", reply);
    return reply;
  }
  if (line.error->is(ErrorKind::Timeout)) {
    // A reply without its line feed is taken once the time-out expires.
    if (!reply.empty()) {
      log_.add("<<", reply);
      return reply;
    }
    log_.add("<<", "ERR (timeout)");
    // Gives the overdue reply a chance to arrive and be thrown away now, before the next query.
    discardLocked(kLateReplyWait, kLateReplyLimit);
    return fail(ErrTimeout);
  }
  // Text received before a hard error is not returned, unlike after a time-out.
  const Error cause = *line.error;
  dropLocked(cause);
  return fail(ioFailure(cause.text()));
}

void PowerSupply::flushInput() {
  // Listen for the rest of the command delay (or of a settling time), so the
  // wait is not paid twice.
  nanoseconds window = kMinFlushWindow;
  // With a gap of 200 ms and the last write 120 ms ago, the window is 80 ms; pace then finds the
  // gap used up. An expired gap makes left negative, and the minimum applies.
  const nanoseconds gap = gapLocked();
  if (gap > nanoseconds::zero() && lastIO_) {
    const auto left = std::chrono::duration_cast<nanoseconds>(gap - (Clock::now() - *lastIO_));
    window = std::max(left, kMinFlushWindow);
  }
  discardLocked(window, window);
}

// Buffered text is taken from the reader first, as it would otherwise be returned as the next
// reply. wait bounds each silence, limit the repeated listening.
void PowerSupply::discardLocked(nanoseconds wait, nanoseconds limit) {
  if (!conn_) return;
  std::string collected = reader_ ? reader_->takeBuffered() : std::string();

  if (auto* serial = dynamic_cast<SerialControl*>(conn_.get())) {
    // The minimum flush window of 1 ms does not sleep, so an unpaced serial query goes ahead
    // without delay.
    if (wait > 1ms) std::this_thread::sleep_for(wait);
    // Bytes the system still holds are lost unseen.
    (void)serial->resetInputBuffer();
  } else if (auto* deadline = dynamic_cast<ReadDeadline*>(conn_.get())) {
    std::array<char, kDiscardChunk> scratch{};
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
      // Renewed for each read, so data that keeps coming extends the listening until limit.
      deadline->setReadDeadline(Clock::now() + wait);
      auto n = conn_->read(scratch);
      if (!n) {
        // A time-out is the normal end, meaning the line went quiet; anything else means the
        // connection is gone.
        if (!n.error().is(ErrorKind::Timeout)) dropLocked(n.error());
        break;
      }
      collected.append(scratch.data(), *n);
    }
  }
  // Checked again because the loop above may have dropped the connection.
  if (conn_) {
    if (auto* reset = dynamic_cast<InputReset*>(conn_.get())) reset->ResetInput();
  }

  const std::string text = joinFields(collected);
  if (text.empty()) return;
  ++stale_;
  log_.add("<<", "(late reply discarded) " + text);
  // The loaded pointer keeps the hook alive through the call, even if OnStale replaces it
  // meanwhile.
  if (auto hook = onStale_.load()) (*hook)(text);
}

// ---- settings ----

void PowerSupply::SetReadTimeout(std::int64_t ms) {
  // 250 becomes 250,000,000 ns. The clamp comes before the multiplication, which could otherwise
  // overflow.
  timeoutNs_.store(clampMillis(ms <= 0 ? 1 : ms) * 1'000'000);
}

nanoseconds PowerSupply::ReadTimeout() const {
  const std::int64_t ns = timeoutNs_.load();
  return ns <= 0 ? kDefaultReplyTimeout : nanoseconds(ns);
}

void PowerSupply::SetCommandDelay(std::int64_t ms) {
  delayNs_.store(clampMillis(std::max<std::int64_t>(ms, 0)) * 1'000'000);
}

void PowerSupply::OnStale(StaleHook hook) {
  onStale_.store(hook ? std::make_shared<const StaleHook>(std::move(hook)) : nullptr);
}

}  // namespace korvel::session
