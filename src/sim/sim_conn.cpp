/*
 * Joins write() and read() through a queue of replies: write() cuts the bytes into lines, runs
 * each on the device and queues its answer, and read() hands the answers out in order. mu_ guards
 * the buffers, the queue, the deadline and the closed flag, but is not held during the device
 * call.
 */
#include "sim/sim_conn.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace korvel::sim {

SimConn::SimConn(std::shared_ptr<SimDevice> dev) : dev_(std::move(dev)) {}

std::shared_ptr<session::Connection> newSimConn(std::shared_ptr<SimDevice> dev) {
  return std::make_shared<SimConn>(std::move(dev));
}

Status SimConn::write(std::string_view data) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail(ErrorKind::IO, "write to simulated device: connection closed");
    inbuf_.append(data);
    std::size_t begin = 0;
    for (std::size_t end; (end = inbuf_.find('\n', begin)) != std::string::npos; begin = end + 1)
      lines.emplace_back(inbuf_, begin, end - begin);
    // The unfinished tail waits for the next write: of "*IDN?", a line feed and "VO", only "VO" is
    // kept.
    inbuf_.erase(0, begin);
  }
  // The device is not run under our lock: a reader may wait meanwhile.
  for (const auto& line : lines) {
    std::string reply = dev_->handle(line);
    if (reply.empty()) continue;
    std::lock_guard lock(mu_);
    // The command has already taken effect here; only its reply is dropped.
    if (out_.size() >= kQueueCapacity) continue;
    out_.push_back(std::move(reply) + "\n");
    ready_.notify_all();
  }
  return ok();
}

Result<std::size_t> SimConn::read(std::span<char> buf) {
  std::unique_lock lock(mu_);
  if (pending_.empty()) {
    const auto now = session::Clock::now();
    const auto deadline =
        deadline_ == session::Clock::time_point{} ? now + kDefaultWait : deadline_;
    // A deadline already past times out even when a reply is queued.
    const bool woken = now < deadline &&
                       ready_.wait_until(lock, deadline, [&] { return closed_ || !out_.empty(); });
    if (!woken) return fail(ErrorKind::Timeout, "read from simulated device: i/o timeout");
    if (closed_) return fail(ErrorKind::IO, "read from simulated device: end of file");
    pending_ = std::move(out_.front());
    out_.pop_front();
  }
  // A reply may take several calls: with a 4-byte buffer, "12.000" arrives as "12.0", then "00"
  // and the line feed.
  const std::size_t n = std::min(buf.size(), pending_.size());
  std::copy_n(pending_.begin(), n, buf.begin());
  pending_.erase(0, n);
  return n;
}

void SimConn::setReadDeadline(session::Clock::time_point deadline) {
  std::lock_guard lock(mu_);
  deadline_ = deadline;
}

void SimConn::ResetInput() {
  std::lock_guard lock(mu_);
  pending_.clear();
  out_.clear();
}

Status SimConn::close() {
  std::lock_guard lock(mu_);
  // A waiting reader wakes up and gets end of file, even with replies still queued.
  closed_ = true;
  ready_.notify_all();
  return ok();
}

}  // namespace korvel::sim
