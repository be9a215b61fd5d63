#pragma once
// The status reporting of IEEE 488.2 and SCPI: the error/event queue, the
// standard event status register (*ESR?) with its enable mask (*ESE), the
// service request enable mask (*SRE) and the status byte (*STB?).
#include <deque>
#include <string>

namespace korvel::scpi {

class StatusModel {
 public:
  // SCPI asks for at least two entries; a full queue keeps its oldest
  // entries and reports the overflow in place of the newest.
  static constexpr std::size_t kQueueLength = 20;

  // Standard event status register bits.
  static constexpr int kOperationComplete = 0x01;
  static constexpr int kQueryError = 0x04;
  static constexpr int kDeviceError = 0x08;
  static constexpr int kExecutionError = 0x10;
  static constexpr int kCommandError = 0x20;
  static constexpr int kPowerOn = 0x80;
  // Status byte bits.
  static constexpr int kErrorQueue = 0x04;
  static constexpr int kMessageAvailable = 0x10;
  static constexpr int kEventSummary = 0x20;
  static constexpr int kServiceRequest = 0x40;

  // A fresh instrument has just been switched on.
  StatusModel() : esr_(kPowerOn) {}

  // Queues an error (0 is ignored) and sets its class's event bit.
  void push(int code);
  // The oldest queued error, removed: what SYSTem:ERRor? answers.
  std::string next();
  std::size_t queued() const { return queue_.size(); }
  // *CLS: empties the queue and the event register; the masks stay.
  void clear();
  // *OPC: every operation of this simulation is complete at once.
  void operationComplete() { esr_ |= kOperationComplete; }

  // *ESR?: the event register, cleared by reading.
  int takeEvents();
  int eventEnable() const { return ese_; }
  void setEventEnable(int mask) { ese_ = mask & 0xFF; }
  int serviceEnable() const { return sre_; }
  // Bit 6 cannot be enabled: it is the summary of the others.
  void setServiceEnable(int mask) { sre_ = mask & 0xBF; }
  // *STB?: the status byte; messageAvailable is the MAV bit.
  int statusByte(bool messageAvailable) const;

 private:
  std::deque<int> queue_;
  int esr_;
  int ese_ = 0;
  int sre_ = 0;
};

}  // namespace korvel::scpi
