#pragma once
// The Notices of the services: every notice is kept (the newest hundred) and
// sent to the page as "notice"; a repeat of the same code and text within
// 30 s is dropped. The status line also becomes a notice. Every notice, a
// dropped repeat too, is written to the debug trail.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/notice.hpp"
#include "core/page_events.hpp"

namespace korvel {

class Operations;

class NoticeBoard : public Notices {
 public:
  static constexpr std::size_t kMaxNotices = 100;
  static constexpr std::int64_t kDedupWindowMs = 30'000;

  NoticeBoard(PageEvents& events, const Clock& clock, DebugTrail& trail)
      : events_(events), clock_(clock), trail_(trail) {}

  void notify(NoticeLevel level, std::string_view code, std::string text) override;
  // Shown only once the page can exist: "status-update", and the text
  // without "Status: " as the notice "status".
  void status(std::string_view text) override;

  // Stores a notice stamped now, unless a notice with the same code and text
  // (code neither empty nor "status") was stored less than 30 s ago. Returns
  // the stored notice, or nothing when it was suppressed.
  std::optional<Notice> add(NoticeLevel level, std::string code, std::string text);
  // Oldest first, at most kMaxNotices.
  std::vector<Notice> GetNotices() const;

  void bind(Operations& ops);

 private:
  PageEvents& events_;
  const Clock& clock_;
  DebugTrail& trail_;
  mutable std::mutex mu_;
  std::deque<Notice> notices_;                    // guarded by mu_
  std::map<std::string, std::int64_t> lastSeen_;  // code|text → when; guarded by mu_
};

}  // namespace korvel
