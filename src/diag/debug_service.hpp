#pragma once
// The debug mode as the user switches it: the About dialog's switch, the
// mode kept across restarts (and the question at the next start), the header
// and snapshots of each debug file, the SCPI traffic, the active profile
// whenever one is applied, and the secrets the log must never show.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/listeners.hpp"
#include "diag/debug_logger.hpp"
#include "diag/debug_state.hpp"

namespace korvel {

class Operations;
struct SCPIConfig;

namespace diag {

// What the debug log reads from the rest of the program.
struct DebugSources {
  std::function<ConnectionInfo()> connection;
  std::function<std::string()> resource;         // the connection's resource text
  std::function<std::vector<Notice>()> notices;  // those held now, oldest first
  // Hands a folder to the system's default handler for paths.
  std::function<Status(const std::string& path)> openFolder;
  std::chrono::system_clock::time_point started;  // when the program started
};

class DebugService final : public ProfileAppliedListener {
 public:
  // Writes the transport's SCPI log into logger from now on.
  DebugService(const ServiceContext& ctx, DebugLogger& logger, DebugSources sources);

  void bind(Operations& ops);

  // --- the life-cycle of the program ---
  // At start: when the mode was on at the last run, starts it and asks at
  // domReady whether to keep it.
  void restoreAtStart();
  // The page has loaded: asks, when restoreAtStart started the mode.
  void domReady();
  void programEnd();

  // --- what the App wires in ---
  void configChanged(const Config& cfg);  // the SMTP password in each form
  void profileApplied(const SCPIConfig& profile) override;
  // A value that must never reach a debug file (the page's access token).
  void addSecret(const std::string& name, std::string_view value);
  // The configuration, preferences, profile and connection, when the mode is
  // on; every service reaches it as its trail's snapshot.
  void snapshot(std::string_view label);

  // --- bound operations ---
  DebugState GetDebugState() const;
  DebugState SetDebug(bool on);
  // Error text, or empty when the folder was handed on.
  std::string OpenDebugFolder();

 private:
  [[nodiscard]] Status startDebug(std::string_view reason);
  std::string header() const;
  DebugState state(std::string error) const;
  void wentOff(const Error& err);

  ServiceContext ctx_;
  DebugLogger& logger_;
  const DebugSources sources_;
  std::mutex switchMu_;  // one switch of the mode at a time
  std::atomic<bool> askAtStart_{false};
};

}  // namespace diag
}  // namespace korvel
