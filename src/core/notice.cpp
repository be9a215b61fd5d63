/*
 * Turns notices and the connection record into JSON for the page, with enum values written as
 * words instead of numbers.
 */
#include "core/notice.hpp"

#include <nlohmann/json.hpp>

namespace korvel {

std::string_view noticeLevelText(NoticeLevel level) {
  switch (level) {
    case NoticeLevel::Info: return "info";
    case NoticeLevel::Warn: return "warn";
    case NoticeLevel::Error: return "error";
  }
  // Reached only by a value outside the enumerators; without a default case the compiler can warn
  // when a new one is left out above.
  return "info";
}

std::string_view connStateText(ConnState state) {
  switch (state) {
    case ConnState::Disconnected: return "disconnected";
    case ConnState::Connecting: return "connecting";
    case ConnState::Connected: return "connected";
    case ConnState::Lost: return "lost";
    case ConnState::Reconnecting: return "reconnecting";
  }
  return "disconnected";
}

// The JSON library finds this overload through Notice's namespace, which lets a Notice, or a
// vector of them, convert implicitly. The page reads these keys, so they must change together with
// it.
void to_json(nlohmann::json& j, const Notice& notice) {
  j = {{"level", noticeLevelText(notice.Level)},
       {"code", notice.Code},
       {"text", notice.Text},
       {"timeMs", notice.TimeMs}};
}

void to_json(nlohmann::json& j, const ConnectionInfo& info) {
  j = {{"state", connStateText(info.State)},
       {"resource", info.Resource},
       {"idn", info.IDN},
       {"profile", info.Profile},
       {"channels", info.Channels},
       {"sinceMs", info.SinceMs},
       {"lastOkMs", info.LastOKMs},
       {"lastError", info.LastError},
       {"errorCode", info.ErrorCode},
       {"reconnects", info.Reconnects},
       {"attempt", info.Attempt},
       {"nextRetryMs", info.NextRetryMs},
       {"failStreak", info.FailStreak}};
}

}  // namespace korvel
