#pragma once
// What the program tells the user outside a direct answer, and the record of
// the connection state the page shows.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace korvel {

enum class NoticeLevel { Info, Warn, Error };
// "info", "warn", "error": the texts the page receives.
std::string_view noticeLevelText(NoticeLevel level);

struct Notice {
  NoticeLevel Level = NoticeLevel::Info;
  std::string Code;
  std::string Text;
  std::int64_t TimeMs = 0;
};
void to_json(nlohmann::json& j, const Notice& notice);

enum class ConnState { Disconnected, Connecting, Connected, Lost, Reconnecting };
// "disconnected", "connecting", "connected", "lost", "reconnecting": the
// texts the page receives.
std::string_view connStateText(ConnState state);

struct ConnectionInfo {
  ConnState State = ConnState::Disconnected;
  std::string Resource;
  std::string IDN;
  std::string Profile;
  int Channels = 0;
  std::int64_t SinceMs = 0;
  std::int64_t LastOKMs = 0;
  std::string LastError;
  std::string ErrorCode;
  int Reconnects = 0;
  int Attempt = 0;
  std::int64_t NextRetryMs = 0;
  int FailStreak = 0;
};
void to_json(nlohmann::json& j, const ConnectionInfo& info);

}  // namespace korvel
