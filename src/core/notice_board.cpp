/*
 * Stores notices in a bounded queue and passes the newly stored ones on to the page. notify()
 * writes the trail, lets add() decide under the lock, and emits from the returned copy after the
 * lock is released.
 */
#include "core/notice_board.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/bridge.hpp"

namespace korvel {

std::optional<Notice> NoticeBoard::add(NoticeLevel level, std::string code, std::string text) {
  const std::int64_t now = clock_.nowMs();
  std::lock_guard lock(mu_);
  if (!code.empty() && code != "status") {
    // Forget pairs whose window has passed, so the map stays small over a long run.
    std::erase_if(lastSeen_, [&](const auto& e) { return now - e.second >= kDedupWindowMs; });
    // A suppressed repeat keeps the first time stamp. Stored at 1000 ms, a pair is dropped at
    // 30999 and accepted again at 31000, however often it came in between.
    auto [it, inserted] = lastSeen_.try_emplace(code + "|" + text, now);
    if (!inserted) return std::nullopt;
  }
  notices_.push_back({level, std::move(code), std::move(text), now});
  while (notices_.size() > kMaxNotices) notices_.pop_front();
  return notices_.back();
}

void NoticeBoard::notify(NoticeLevel level, std::string_view code, std::string text) {
  trail_.debug("NOTICE", fmt::format("{} {}: {}", noticeLevelText(level), code, text));
  if (auto stored = add(level, std::string(code), std::move(text))) events_.emit("notice", *stored);
}

void NoticeBoard::status(std::string_view text) {
  // Before the page is open a status line is lost altogether: it is neither stored nor traced.
  if (!events_.isOpen()) return;
  events_.emit("status-update", nlohmann::json{{"status", text}});
  constexpr std::string_view prefix = "Status: ";
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  notify(NoticeLevel::Info, "status", std::string(text));
}

std::vector<Notice> NoticeBoard::GetNotices() const {
  std::lock_guard lock(mu_);
  return {notices_.begin(), notices_.end()};
}

void NoticeBoard::bind(Operations& ops) {
  ops.bind("GetNotices", [this](const nlohmann::json&) { return nlohmann::json(GetNotices()); });
}

}  // namespace korvel
