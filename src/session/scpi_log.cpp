/*
 * Stamps each entry with the local time, shows it to the hook and keeps it in a bounded queue. The
 * hook is swapped atomically while logMu_ guards only the queue, so a hook may itself read or
 * clear the log. Readers get a copy of the entries.
 */
#include "session/scpi_log.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

namespace korvel::session {

namespace {
// Converting to local time is most of an entry's cost, and a cycle logs
// dozens of lines within the same second: each thread keeps the last one.
std::string localClockText() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  // No entry has been converted yet at -1, so a thread's first call fills the cache.
  thread_local std::time_t cachedSecs = -1;
  thread_local std::string cachedClock;  // "hh:mm:ss."
  if (secs != cachedSecs) {
    std::tm tm{};
    localtime_r(&secs, &tm);
    cachedClock = fmt::format("{:02}:{:02}:{:02}.", tm.tm_hour, tm.tm_min, tm.tm_sec);
    cachedSecs = secs;
  }
  // Adding 1000 keeps the remainder positive for a clock before 1970: -1 ms gives 999, and 1234 ms
  // gives 234.
  const auto ms = static_cast<int>(
      (duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000 + 1000) % 1000);
  std::string text = cachedClock;
  // Three digits with leading zeros: 47 is written as 047.
  text += static_cast<char>('0' + ms / 100);
  text += static_cast<char>('0' + ms / 10 % 10);
  text += static_cast<char>('0' + ms % 10);
  return text;
}
}  // namespace

void to_json(nlohmann::json& j, const SCPILogEntry& e) {
  j = nlohmann::json{{"dir", e.Direction}, {"content", e.Content}, {"time", e.Time}};
}

// An empty function is stored as null, so add tests the pointer alone. A call already running on
// another thread may still finish in the old hook after this returns.
void ScpiLog::setHook(LogHook hook) {
  hook_.store(hook ? std::make_shared<const LogHook>(std::move(hook)) : nullptr);
}

void ScpiLog::add(std::string_view direction, std::string_view content) {
  SCPILogEntry entry{std::string(direction), std::string(content), localClockText()};
  if (auto hook = hook_.load()) (*hook)(entry.Direction, entry.Content);
  std::lock_guard lock(logMu_);
  log_.push_back(std::move(entry));
  while (log_.size() > maxLog) log_.pop_front();
}

std::vector<SCPILogEntry> ScpiLog::entries() const {
  std::lock_guard lock(logMu_);
  return {log_.begin(), log_.end()};
}

void ScpiLog::clear() {
  std::lock_guard lock(logMu_);
  log_.clear();
}

}  // namespace korvel::session
