/*
 * Keeps errors as queue entries and event bits and works the status byte out from them on each
 * call, so nothing else has to be updated when either is read or cleared.
 */
#include "scpi/status_model.hpp"

#include "scpi/errors.hpp"

namespace korvel::scpi {

void StatusModel::push(int code) {
  if (code == 0) return;
  if (code <= -100 && code > -200)
    esr_ |= kCommandError;
  else if (code <= -200 && code > -300)
    esr_ |= kExecutionError;
  else if (code <= -300 && code > -400)
    esr_ |= kDeviceError;
  else if (code <= -400 && code > -500)
    esr_ |= kQueryError;
  if (queue_.size() < kQueueLength) {
    queue_.push_back(code);
  } else {
    // The code's own class bit is set above even though its queue entry is lost.
    esr_ |= kDeviceError;
    queue_.back() = err::QueueOverflow;
  }
}

std::string StatusModel::next() {
  if (queue_.empty()) return err::entry(0);
  const int code = queue_.front();
  queue_.pop_front();
  return err::entry(code);
}

void StatusModel::clear() {
  queue_.clear();
  esr_ = 0;
}

int StatusModel::takeEvents() {
  const int events = esr_;
  esr_ = 0;
  return events;
}

int StatusModel::statusByte(bool messageAvailable) const {
  int stb = 0;
  if (!queue_.empty()) stb |= kErrorQueue;
  if (messageAvailable) stb |= kMessageAvailable;
  if ((esr_ & ese_) != 0) stb |= kEventSummary;
  // Must come last, as it tests the bits set above: stb 0x20 with sre_ 0x20 gives 0x60.
  if ((stb & sre_) != 0) stb |= kServiceRequest;
  return stb;
}

}  // namespace korvel::scpi
