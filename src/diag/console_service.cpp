/*
 * Carries out the console's requests on the shared instrument and turns their outcome into a
 * result or a translated text for the page. bind() unpacks the JSON arguments and calls the
 * methods by name. A typed line needs a connected instrument and then passes the lock rule before
 * it is sent. A sequence is sent by the calling thread and remembers the count of lockings it
 * began with, so that SetConsoleLocked on another thread can end it at a pause. The time-out
 * search pauses the health check while it runs.
 */
#include "diag/console_service.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "config/timeout_patch.hpp"
#include "core/bridge.hpp"
#include "core/connection_service.hpp"
#include "core/window_shell.hpp"
#include "diag/console_rule.hpp"
#include "diag/scpi_sequence.hpp"
#include "diag/timeout_search.hpp"
#include "i18n/translator.hpp"
#include "platform/paths.hpp"
#include "platform/read_file.hpp"
#include "profile/scpi_config.hpp"
#include "session/power_supply.hpp"

namespace korvel::diag {
namespace {

namespace fs = std::filesystem;

// The folder of the sequence files, made when missing; empty when it cannot
// be made (the dialog then starts wherever the system likes).
std::string sequenceFolder() {
  const fs::path dir = resolvePath("SCPI_sequences");
  std::error_code ec;
  // create_directories returns true only when it made the folder, so a folder that was there
  // before keeps its permissions.
  if (fs::create_directories(dir, ec))
    fs::permissions(dir, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
  if (ec || !fs::is_directory(dir, ec)) return {};
  return dir.string();
}

// The file's text; files that are no plain file or are too large to be a
// sequence are not read at all.
Result<std::string> readSequenceFile(const fs::path& path) {
  std::error_code ec;
  // A missing file passes this check and the size check, because file_size sets ec; readFile then
  // deals with it.
  if (fs::exists(path, ec) && !fs::is_regular_file(path, ec))
    return fail(ErrorKind::Invalid, path.string() + ": not a plain file");
  if (const auto size = fs::file_size(path, ec); !ec && size > kMaxSequenceBytes)
    return fail(ErrorKind::Invalid, fmt::format("{}: sequence file larger than {} KiB",
                                                path.string(), kMaxSequenceBytes / 1024));
  return readFile(path);
}

}  // namespace

void ConsoleService::bind(Operations& ops) {
  using nlohmann::json;
  ops.bind("ConsoleSend", [this](const json& args) {
    return json(ConsoleSend(arg<std::string>(args, 0, "text")));
  });
  ops.bind("SetConsoleLocked", [this](const json& args) {
    return json(SetConsoleLocked(arg<bool>(args, 0, "locked")));
  });
  ops.bind("LoadSCPISequence", [this](const json&) { return json(LoadSCPISequence()); });
  ops.bind("MeasureTimeout", [this](const json&) { return json(MeasureTimeout()); });
  ops.bind("GetSCPILog", [this](const json&) { return json(GetSCPILog()); });
  ops.bind("ClearSCPILog", [this](const json&) {
    ClearSCPILog();
    return json();
  });
}

ActionResult ConsoleService::ConsoleSend(const std::string& line) {
  ctx_.trail.action("ConsoleSend", line);
  const auto t = ctx_.texts.tr();
  session::PowerSupply& supply = ctx_.instrument.supply();
  if (!ctx_.instrument.connected())
    return refused(ctx_.notices, "no_device", t->Tr("error.nodevice"));
  // Control characters are judged before the lock. With the lock closed, "*IDN?;OUTP ON" is
  // refused, as its second part is no query; with it open, the "?" makes the whole line a query
  // and one reply is read.
  switch (judgeConsoleLine(line, locked())) {
    case ConsoleVerdict::ControlChars:
      return refused(ctx_.notices, "control", t->Tr("console.control"));
    case ConsoleVerdict::Locked: return refused(ctx_.notices, "locked", t->Tr("console.locked"));
    case ConsoleVerdict::Query: {
      auto reply = supply.QueryE(line);
      if (!reply) {
        const std::string text = reply.error().text();
        return ActionResult{false, classifyError(&reply.error()), text, {text}};
      }
      return ActionResult{true, "ok", std::move(*reply), {}};
    }
    // No reply is read for a command, so success means only that the line was handed to the
    // supply.
    case ConsoleVerdict::Command: supply.Command(line); return succeeded();
  }
  return succeeded();
}

bool ConsoleService::SetConsoleLocked(bool locked) {
  ctx_.trail.action("SetConsoleLocked", fmt::format("locked={}", locked));
  {
    std::lock_guard lock(mu_);
    // The flag is atomic for locked(), yet it changes under mu_ together with the count, so that
    // LoadSCPISequence reads both as a matching pair.
    unlocked_ = !locked;
    // A count shows a locking that was undone at once. A sequence begun at 2 sees 3 after lock and
    // unlock and still stops; the flag alone would look unchanged.
    if (locked) ++lockings_;
  }
  if (locked) locked_.notify_all();
  return locked;
}

bool ConsoleService::pause(std::chrono::milliseconds d, std::uint64_t generation) {
  const std::stop_token quit = ctx_.tasks.quitToken();
  std::unique_lock lock(mu_);
  // The wait returns the predicate's value: true after a locking, false when the time passed or
  // quit was requested. The last two look alike, so the stop token is asked again below.
  const bool lockedSince =
      locked_.wait_for(lock, quit, ctx_.tasks.scaled(d), [&] { return lockings_ != generation; });
  return !lockedSince && !quit.stop_requested();
}

std::string ConsoleService::LoadSCPISequence() {
  ctx_.trail.action("LoadSCPISequence", "");
  const auto t = ctx_.texts.tr();
  // Checked before the dialog opens, so the user does not pick a file that cannot be sent.
  if (!ctx_.instrument.connected() || !ctx_.instrument.identified()) return t->Tr("error.nodevice");
  if (locked()) return t->Tr("console.locked.seq");

  OpenFileDialog dialog;
  dialog.title = t->Tr("dialog.scpiseq.dialogtitle");
  dialog.startFolder = sequenceFolder();
  dialog.filters = {{t->Tr("dialog.scpiseq.filefilter"), "*.scpi"}};
  const auto chosen = ctx_.dialogs.chooseFile(dialog);
  if (!chosen) return t->TrF("error.dialog", chosen.error().text());
  if (chosen->empty()) return t->Tr("seq.cancelled");
  const auto bytes = readSequenceFile(*chosen);
  if (!bytes) return t->TrF("error.fileread", bytes.error().text());
  const auto steps = parseSequence(*bytes);
  if (!steps) return t->TrF("error.fileread", steps.error().text());

  std::uint64_t generation = 0;
  {
    // The console may have been locked while the dialog was open.
    std::lock_guard lock(mu_);
    if (!unlocked_) return t->Tr("console.locked.seq");
    // Taken in the same locked section as the check above: any later locking changes the count,
    // and the next pause notices it.
    generation = lockings_;
  }
  session::PowerSupply& supply = ctx_.instrument.supply();
  // mu_ is free while commands go out, otherwise SetConsoleLocked could not get in. The pause
  // callback is the only one that can report a stop, so a command already being sent is finished
  // first.
  const SequenceRun run = runSequence(
      *steps, [&](const std::string& command) { supply.Command(command); },
      [&](std::chrono::milliseconds d) { return pause(d, generation); });
  if (run.cancelled) return t->TrF("seq.stopped", run.sent);
  return t->TrF("seq.result", t->Tr("set.ok"), run.sent);
}

std::string ConsoleService::MeasureTimeout() {
  ctx_.trail.action("MeasureTimeout", "");
  const auto t = ctx_.texts.tr();
  const auto cfg = ctx_.config.get();
  if (cfg->Demo) return t->Tr("demo.notimeout");
  if (!ctx_.instrument.connected() || !ctx_.instrument.identified()) return t->Tr("error.nodevice");
  // Two searches would set each other's time-outs.
  if (measuring_.exchange(true)) return t->Tr("timeout.busy");

  // The probes that fail at short time-outs must not count as a lost link.
  health_.pauseHealth(true);
  // The same value goes to both places: the first function rewrites the file, the second changes
  // the configuration in memory.
  const auto save = [this](int ms) {
    return ctx_.config.patch([ms](const fs::path& file) { return updateTimeoutInFile(file, ms); },
                             [ms](Config& c) { c.TimeoutMs = ms; });
  };
  const auto measured =
      measureAndSaveTimeout(ctx_.instrument.supply(), ctx_.instrument.profile()->ReadIDN,
                            cfg->TimeoutMs, save, ctx_.tasks.quitToken());
  // Health checks resume before measuring_ is cleared. The other way round, a new search could
  // start in between and have its own pause undone by this call.
  health_.pauseHealth(false);
  measuring_ = false;

  if (!measured) return {};  // the program quits
  // A time-out that was found but not saved is still reported with its value, next to the reason.
  if (!measured->saved)
    return t->TrF("timeout.savedfailed", measured->ms, measured->saved.error().text());
  return t->TrF("timeout.result", measured->ms);
}

// The log is kept by the supply, so it can be read and cleared without a connected instrument.
std::vector<session::SCPILogEntry> ConsoleService::GetSCPILog() {
  return ctx_.instrument.supply().GetLog();
}

void ConsoleService::ClearSCPILog() {
  ctx_.instrument.supply().ClearLog();
}

}  // namespace korvel::diag
