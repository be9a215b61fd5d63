#pragma once
// What a feature service receives instead of the whole application: small
// interfaces for notices, events, the configuration store, the instrument,
// tasks, the clock, dialogs and the debug trail. The App implements them; tests
// implement them with doubles.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"
#include "core/notice.hpp"

namespace korvel {

class Translator;
struct SCPIConfig;
struct chTx;
struct MessageDialog;
struct OpenFileDialog;
namespace session {
class PowerSupply;
}

// Tells the user something outside a direct answer ("notice" event, history,
// 30 s de-duplication).
class Notices {
 public:
  virtual ~Notices() = default;
  virtual void notify(NoticeLevel level, std::string_view code, std::string text) = 0;
  // Sets the status line of the page.
  virtual void status(std::string_view text) = 0;
};

// Named events to the page; a no-op until the page can receive them.
class Events {
 public:
  virtual ~Events() = default;
  virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
  // False when an emit would reach nobody: a payload need not be built.
  virtual bool listening() const = 0;
};

// The catalogue of the configured language; swapped whole when it changes.
class Texts {
 public:
  virtual ~Texts() = default;
  virtual std::shared_ptr<const Translator> tr() const = 0;
};

// The configuration in force. get() is an immutable snapshot; update() runs
// change on a copy under the write lock, writes config.yaml atomically
// (owner-only), reads it back and publishes what was read. An error from
// change writes nothing. The previous file is kept as config.yaml.bak; a
// written file that does not read back is an error, and the configuration
// in force stays as it was. A successful update clears the load error.
class ConfigStore {
 public:
  virtual ~ConfigStore() = default;
  virtual std::shared_ptr<const Config> get() const = 0;
  [[nodiscard]] virtual Status update(const std::function<Status(Config&)>& change) = 0;
  // For a change written into config.yaml in place (one line patched, the
  // rest of the file kept as the user wrote it): under the same write lock,
  // patchFile gets the file's path, and then change puts the same change into
  // the configuration in force, also when the patch failed. The patch's result.
  [[nodiscard]] virtual Status patch(
      const std::function<Status(const std::filesystem::path&)>& patchFile,
      const std::function<void(Config&)>& change) = 0;
  // Why config.yaml was not usable at start (it runs on defaults then, and
  // the file is kept as it is); empty when it was.
  virtual std::string loadError() const { return {}; }
};

// The connected power supply. No lock of a service may be held while calling
// into the transport.
class Instrument {
 public:
  virtual ~Instrument() = default;
  virtual session::PowerSupply& supply() = 0;
  // The active profile; never null (the generic profile stands in).
  virtual std::shared_ptr<const SCPIConfig> profile() const = 0;
  virtual int channels() const = 0;
  // Both read flags, never the transport lock.
  virtual bool connected() const = 0;
  virtual bool identified() const = 0;
  // The trimmed *IDN? reply of the connected device; empty before the first.
  virtual std::string idn() const { return {}; }
  // Runs fn as one uninterrupted transaction on channel ch; nothing without a
  // connection. fn must only use the chTx.
  virtual void onChannel(const SCPIConfig& profile, int ch,
                         const std::function<void(chTx&)>& fn) = 0;
  // The reply to tmpl on channel ch; "ERR" without a connection or on failure.
  virtual std::string queryOn(const SCPIConfig& profile, int ch, std::string_view tmpl) = 0;
  // Marks a measurement cycle in progress for as long as the token lives:
  // background queries (the warnings) let it have the instrument first.
  virtual std::shared_ptr<void> foreground() { return {}; }
  // Returns once no measurement cycle is in progress; background queries
  // call it before each transaction.
  virtual void afterForeground() {}
};

// Background work owned by the application and joined at shut-down.
class Tasks {
 public:
  virtual ~Tasks() = default;
  // Runs loop on a thread of its own, restarted 1 s after it returns or
  // throws, until quit.
  virtual void forever(std::string name, std::function<void(std::stop_token)> loop) = 0;
  // Runs task once on a thread of its own; a failure becomes a notice.
  virtual void background(std::string name, std::function<void()> task) = 0;
  // Waits d (times the test time scale); false when quit cut it short.
  virtual bool wait(std::chrono::nanoseconds d) = 0;
  virtual bool quitting() const = 0;
  // d times the test time scale, for waits a service runs on its own
  // condition (the forever loop's stop token ends them on quit).
  virtual std::chrono::nanoseconds scaled(std::chrono::nanoseconds d) const { return d; }
  // Requested when quit is raised, for work that waits on conditions of its
  // own or takes a stop token.
  virtual std::stop_token quitToken() const = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  std::int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  }
};

// Message, question and open-file dialogs of the window shell.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The caption of the pressed button; an error when no dialog could be shown
  // or answered.
  [[nodiscard]] virtual Result<std::string> ask(const MessageDialog& dialog) = 0;
  // The chosen file's path, an empty text when the user cancelled; an error
  // when no dialog could be shown or answered.
  [[nodiscard]] virtual Result<std::string> chooseFile(const OpenFileDialog& dialog) = 0;
};

// Where every service writes its debug lines and user actions (category and
// text); the debug log is its sink.
class DebugTrail {
 public:
  virtual ~DebugTrail() = default;
  virtual void debug(std::string_view category, std::string_view text) = 0;
  // An operation the user started, with its detail ("ACTION" lines).
  virtual void action(std::string_view operation, std::string_view detail) = 0;
  // The configuration, preferences, active profile and connection under a
  // label ("settings saved"), when the log is on.
  virtual void snapshot(std::string_view label) = 0;
};

// Everything a feature service may reach.
struct ServiceContext {
  Notices& notices;
  Events& events;
  Texts& texts;
  ConfigStore& config;
  Instrument& instrument;
  Tasks& tasks;
  Clock& clock;
  Dialogs& dialogs;
  DebugTrail& trail;
};

}  // namespace korvel
