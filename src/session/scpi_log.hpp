#pragma once
// The SCPI log: every line sent and received, and the receive-side events,
// bounded to the newest entries.
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::session {

struct SCPILogEntry {
  std::string Direction;  // ">>" sent, "<<" received or a receive-side event
  std::string Content;
  std::string Time;  // local wall-clock time, hh:mm:ss.mmm
};
void to_json(nlohmann::json& j, const SCPILogEntry& e);

using LogHook = std::function<void(const std::string& direction, const std::string& content)>;

class ScpiLog {
 public:
  static constexpr std::size_t maxLog = 500;

  // Replaces the hook; an empty function removes it. Safe while entries are added.
  void setHook(LogHook hook);
  // Calls the hook (outside the log's lock), then appends a time-stamped entry
  // and drops the oldest beyond maxLog.
  void add(std::string_view direction, std::string_view content);
  std::vector<SCPILogEntry> entries() const;
  void clear();

 private:
  std::atomic<std::shared_ptr<const LogHook>> hook_;
  mutable std::mutex logMu_;
  std::deque<SCPILogEntry> log_;
};

}  // namespace korvel::session
