/*
 * Switches the debug mode, feeds the log with the program's state and keeps the user's choice in a
 * state file for the next run. The constructor connects the instrument's traffic, the snapshots
 * and the logger's failures. At program start restoreAtStart resumes the stored mode, and domReady
 * later asks whether to keep it, once a page can show the question. SetDebug, restoreAtStart and
 * domReady switch under switchMu_, while the logger guards its file with its own mutex.
 */
#include "diag/debug_service.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "config/startup_config.hpp"
#include "core/bridge.hpp"
#include "core/version.hpp"
#include "core/window_shell.hpp"
#include "diag/debug_snapshot.hpp"
#include "diag/secret_mask.hpp"
#include "i18n/translator.hpp"
#include "platform/os_info.hpp"
#include "platform/paths.hpp"
#include "platform/program_dir.hpp"
#include "platform/read_file.hpp"
#include "profile/profile_render.hpp"
#include "profile/scpi_config.hpp"
#include "session/power_supply.hpp"

namespace korvel::diag {
namespace {

std::filesystem::path stateFile() {
  return resolvePath("debug_state.json");
}

}  // namespace

DebugService::DebugService(const ServiceContext& ctx, DebugLogger& logger, DebugSources sources)
    : ctx_(ctx), logger_(logger), sources_(std::move(sources)) {
  // The hook runs under the transport's I/O lock: it only writes the log.
  ctx_.instrument.supply().SetLogHook(
      [&logger](const std::string& direction, const std::string& content) {
        // Joined by exactly one blank, because the logger's masking looks for ">> " and "<< " at
        // the start to track password replies.
        logger.debug("SCPI", direction + " " + content);
      });
  // Both hooks capture this object, so it must stay alive and in place as long as the logger can
  // call them.
  logger_.onFailure([this](const Error& err) { wentOff(err); });
  logger_.onSnapshot([this](std::string_view label) { snapshot(label); });
}

void DebugService::bind(Operations& ops) {
  using nlohmann::json;
  ops.bind("GetDebugState", [this](const json&) { return json(GetDebugState()); });
  ops.bind("SetDebug",
           [this](const json& args) { return json(SetDebug(arg<bool>(args, 0, "on"))); });
  ops.bind("OpenDebugFolder", [this](const json&) { return json(OpenDebugFolder()); });
}

std::string DebugService::header() const {
  const auto cfg = ctx_.config.get();
  DebugHeaderFacts facts;
  facts.version = std::string(kAppVersion);
  facts.system = systemDescription();
  facts.exeDir = exeDir().string();
  facts.started = sources_.started;
  facts.interface = cfg->Interface;
  facts.resource = sources_.resource();
  facts.demo = cfg->Demo;
  facts.profileSetting = cfg->SCPIConfigFile;
  facts.activeProfile = ctx_.instrument.profile()->DisplayName();
  facts.idn = ctx_.instrument.idn();
  const auto password = cfg->SMTP.ResolvePassword();
  // Only whether a password exists goes into the header, never its text; one that cannot be
  // resolved counts as not set.
  facts.smtpPasswordSet = password && !password->empty();
  return debugHeader(facts);
}

Status DebugService::startDebug(std::string_view reason) {
  // Callers hold switchMu_. The header has to be in the file before the reason, the snapshot and
  // the earlier notices follow.
  if (auto started = logger_.Start([this] { return header(); }); !started) return started;
  logger_.debug("DEBUG", fmt::format("debug log started: {}", reason));
  snapshot("start");
  // These notices came before the file was open. Their entries carry the present time, hence the
  // "(before start)" mark.
  for (const Notice& n : sources_.notices())
    logger_.debug("NOTICE", fmt::format("(before start) {} {}: {}", noticeLevelText(n.Level),
                                        n.Code, n.Text));
  return ok();
}

void DebugService::snapshot(std::string_view label) {
  // Spares reading files and rendering the profile when nothing would be written.
  if (!logger_.Enabled()) return;
  writeConfigSnapshot(logger_, label, *ctx_.config.get());
  // A settings file that cannot be read is left out, and the rest of the snapshot still follows.
  if (auto prefs = readFile(resolvePath("ui_settings.json")))
    writeFileSnapshot(logger_, label, "ui_settings.json", *prefs);
  // Fetched once, so that name and content belong to the same profile even if another is activated
  // meanwhile.
  const auto profile = ctx_.instrument.profile();
  writeProfileSnapshot(logger_, label, profile->DisplayName(), RenderSCPIConfig(*profile));
  writeConnectionSnapshot(logger_, label, sources_.connection());
}

void DebugService::profileApplied(const SCPIConfig& profile) {
  if (!logger_.Enabled()) return;
  writeProfileSnapshot(logger_, "profile activated", profile.DisplayName(),
                       RenderSCPIConfig(profile));
}

void DebugService::configChanged(const Config& cfg) {
  // Done even while the mode is off, so that a log started later masks the password from its first
  // entry.
  maskSmtpPassword(logger_.secrets(), cfg.SMTP);
}

void DebugService::addSecret(const std::string& name, std::string_view value) {
  logger_.secrets().set(name, value);
}

DebugState DebugService::state(std::string error) const {
  DebugState s;
  s.Enabled = logger_.Enabled();
  s.File = logger_.Path().string();
  s.Dir = logger_.Dir().string();
  // An error from the current call goes first. The logger's stored one is used only while the mode
  // is off, so an old failure does not show beside a running log.
  if (error.empty() && !s.Enabled) {
    // Why the mode went off by itself, until it is started again.
    if (auto last = logger_.LastError()) error = last->text();
  }
  s.Error = std::move(error);
  return s;
}

DebugState DebugService::GetDebugState() const {
  return state({});
}

DebugState DebugService::SetDebug(bool on) {
  // Holds the comparison and the switch together, so two requests at once cannot both start or
  // stop the log.
  std::lock_guard lock(switchMu_);
  if (on == logger_.Enabled()) return state({});
  const auto tr = ctx_.texts.tr();
  if (on) {
    // A failed start returns before the state file is written, so the stored choice stays as it
    // was.
    if (auto started = startDebug("enabled in About dialog"); !started)
      return state(started.error().text());
    ctx_.notices.notify(NoticeLevel::Info, "debug",
                        tr->TrF("debug.started", logger_.Path().string()));
  } else {
    logger_.Stop("disabled in About dialog");
    ctx_.notices.notify(NoticeLevel::Info, "debug", tr->Tr("debug.stopped"));
  }
  // The switch has already happened here; when storing fails, the page gets the new mode together
  // with the error.
  if (auto stored = writeDebugEnabled(stateFile(), on); !stored)
    return state(stored.error().text());
  return state({});
}

std::string DebugService::OpenDebugFolder() {
  const std::filesystem::path& dir = logger_.Dir();
  std::error_code ec;
  // Before the first debug run the folder may not exist, and there would be nothing to open. An
  // empty result means success.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fmt::format("{}: {}", dir.string(), ec.message());
  if (auto opened = sources_.openFolder(dir.string()); !opened) return opened.error().text();
  return {};
}

void DebugService::restoreAtStart() {
  if (!readDebugEnabled(stateFile())) return;
  std::lock_guard lock(switchMu_);
  // On failure the state file is left alone, so the next program start tries again.
  if (auto started = startDebug("debug mode was active at last run"); !started) {
    ctx_.notices.notify(NoticeLevel::Error, "debug",
                        ctx_.texts.tr()->TrF("debug.failed", started.error().text()));
    return;
  }
  // Set only after a successful start, since domReady has nothing to ask about otherwise.
  askAtStart_ = true;
}

void DebugService::domReady() {
  // Reads and clears in one step, so a page that loads again does not repeat the question.
  if (!askAtStart_.exchange(false)) return;
  const auto tr = ctx_.texts.tr();
  const std::string yes = tr->Tr("debug.ask.yes");
  const std::string no = tr->Tr("debug.ask.no");
  MessageDialog dialog;
  dialog.kind = DialogKind::Question;
  dialog.title = tr->Tr("debug.ask.title");
  dialog.message = tr->TrF("debug.ask.message", logger_.Dir().string());
  dialog.buttons = {yes, no};
  dialog.defaultButton = yes;
  dialog.cancelButton = no;
  // Asked without switchMu_, since the answer may take long and SetDebug would block until then.
  // Dismissing the dialog gives the "no" caption, and an empty answer counts as no too.
  const auto answer = ctx_.dialogs.ask(dialog);
  // A dialog that cannot be shown keeps the mode the user chose last time.
  const bool keep = !answer || (!answer->empty() && countsAsYes(*answer, yes));
  {
    std::lock_guard lock(switchMu_);
    if (keep) {
      logger_.debug("DEBUG", "user confirmed: keep debugging");
      ctx_.notices.notify(NoticeLevel::Info, "debug",
                          tr->TrF("debug.started", logger_.Path().string()));
    } else {
      // Deletes what was logged since the start as well; the stored "off" then keeps the next
      // start from resuming or asking.
      logger_.Discard();
      if (auto stored = writeDebugEnabled(stateFile(), false); !stored)
        ctx_.notices.notify(NoticeLevel::Warn, "debug", stored.error().text());
      ctx_.notices.notify(NoticeLevel::Info, "debug", tr->Tr("debug.stopped"));
    }
  }
  // Sent after switchMu_ is released and for both answers, so the page learns the final state.
  ctx_.events.emit("debug-state", GetDebugState());
}

void DebugService::programEnd() {
  // The state file is not touched, so a mode that is on now is resumed by the next run.
  logger_.Stop("program exit");
}

void DebugService::wentOff(const Error& err) {
  // Must not take switchMu_: a rotation can fail inside startDebug, whose caller already holds it.
  // The logger's mutex is free here, so reading the state below cannot deadlock.
  ctx_.notices.notify(NoticeLevel::Error, "debug",
                      ctx_.texts.tr()->TrF("debug.failed", err.text()));
  ctx_.events.emit("debug-state", GetDebugState());
}

}  // namespace korvel::diag
