#pragma once
// The debug log: while the mode is on, every entry goes to a plain-text file
// in the folder logfiles as one line "<time> [<category>] <message>", masked
// before it is written. The file rotates at a size limit, the oldest files are
// pruned, and the files are readable by their owner only.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "base/error.hpp"
#include "diag/secret_mask.hpp"

namespace korvel::diag {

struct DebugLoggerOptions {
  std::filesystem::path dir;               // the folder logfiles
  std::uint64_t rotateBytes = 20'971'520;  // a file that grows past this is continued in a new one
  std::size_t keepFiles = 10;              // debug files left in the folder after pruning
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
};

class DebugLogger final : public DebugTrail {
 public:
  explicit DebugLogger(DebugLoggerOptions options);
  ~DebugLogger() override;
  DebugLogger(const DebugLogger&) = delete;
  DebugLogger& operator=(const DebugLogger&) = delete;

  // The mode is on exactly while a file is open.
  bool Enabled() const { return on_.load(); }
  // The current file; empty while the mode is off.
  std::filesystem::path Path() const;
  const std::filesystem::path& Dir() const { return opt_.dir; }
  // Why the mode went off by itself (a rotated file that could not be
  // opened); cleared by the next Start.
  std::optional<Error> LastError() const;

  // Switches the mode on. header is called first, outside the lock (it reads
  // state guarded elsewhere); when a file is open already nothing else
  // happens. An error (folder or file not creatable) leaves the mode off.
  [[nodiscard]] Status Start(const std::function<std::string()>& header);
  // Writes "debug log stopped: <reason>", closes the file and goes off.
  void Stop(std::string_view reason);
  // Closes and deletes the files of this debug run and goes off.
  void Discard();

  // Every line of every entry is checked for these.
  SecretMask& secrets() { return secrets_; }
  // Told, outside the lock, when the mode went off by itself (set up before use).
  void onFailure(std::function<void(const Error&)> hook) { failed_ = std::move(hook); }
  // Writes the snapshots; the log itself does not know the program's state.
  void onSnapshot(std::function<void(std::string_view label)> writer) {
    snapshotWriter_ = std::move(writer);
  }

  // One entry, masked by the rule of its category ("SCPI" traffic, "PROFILE"
  // YAML, everything else as text); nothing while the mode is off.
  void debug(std::string_view category, std::string_view text) override;
  // "ACTION" "<operation> <detail>"; details that carry SCPI text (console,
  // trial commands) are masked by the SCPI rule as well.
  void action(std::string_view operation, std::string_view detail) override;
  void snapshot(std::string_view label) override;

 private:
  std::string masked(std::string_view category, std::string_view text);
  void writeLocked(std::string_view category, std::string_view message);
  Status openLocked();
  // The error when the next file could not be opened and the mode went off.
  [[nodiscard]] std::optional<Error> rotateLocked();
  void tell(const std::optional<Error>& failure);
  void closeLocked();
  void pruneLocked();

  const DebugLoggerOptions opt_;
  SecretMask secrets_;
  std::function<void(const Error&)> failed_;
  std::function<void(std::string_view)> snapshotWriter_;
  std::atomic<bool> on_{false};  // mirrors fd_ >= 0 for the cheap check

  mutable std::mutex mu_;
  int fd_ = -1;                                  // guarded by mu_
  std::filesystem::path path_;                   // guarded by mu_
  std::uint64_t size_ = 0;                       // guarded by mu_
  int part_ = 0;                                 // guarded by mu_
  std::string header_;                           // guarded by mu_
  std::vector<std::filesystem::path> runFiles_;  // guarded by mu_; files of this run
  std::optional<Error> lastError_;               // guarded by mu_
  bool passwordReplyNext_ = false;               // guarded by mu_
};

// "YYYY-MM-DD hh:mm:ss.mmm" in local time.
std::string debugTimestamp(std::chrono::system_clock::time_point at);

// The entry as written: time stamp, category padded to 6, the message with
// "\r\n" as "\n", trailing line breaks removed and continuation lines
// indented under the message; ends with "\n".
std::string formatDebugEntry(std::chrono::system_clock::time_point at, std::string_view category,
                             std::string_view message);

}  // namespace korvel::diag
