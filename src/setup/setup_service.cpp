/*
 * Keeps the setup in force and runs the page's setup operations on it. The compiled setup is an
 * immutable shared object behind mu_: readers copy the pointer, and a change swaps it. Loading
 * runs in a fixed order: read and check the file, remember its name in the config, put the setup
 * in force, send its setpoints, then tell the listeners. Saving over the active file swaps in the
 * new version without sending setpoints. attach must come before the operations that use the
 * device or the listener.
 */
#include "setup/setup_service.hpp"

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "i18n/translator.hpp"
#include "setup/labels.hpp"
#include "setup/setup_seed.hpp"
#include "core/bridge.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

// Names the page sends lie in the setup folder: no folder part, no absolute
// path, so no other file of the machine can be read or loaded through them.
bool plainName(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos && name != "." &&
         name != "..";
}

// Compares the resolved paths, so links and "." parts do not matter. If either path cannot be
// resolved, both are compared by their normalized text alone.
bool samePath(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
  return ea || eb ? a.lexically_normal() == b.lexically_normal() : ca == cb;
}

// A missing key and a null both give an empty string; a value of another type, such as a number,
// is refused rather than converted.
std::string stringField(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) throw BadArgument(std::string(key) + ": expected a string");
  return it->get<std::string>();
}

}  // namespace

void to_json(nlohmann::json& j, const SetupLoadResult& r) {
  j = {{"ok", r.OK},
       {"message", r.Message},
       {"errors", r.Errors},
       {"warnings", r.Warnings},
       {"sent", r.Sent}};
}

void from_json(const nlohmann::json& j, SetupSaveRequest& request) {
  if (!j.is_object()) throw BadArgument("request: expected an object");
  request.File = stringField(j, "file");
  request.SaveAs = stringField(j, "saveAs");
  request.Text = stringField(j, "text");
}

// Only the addresses are kept, so both objects must outlive their use by this service.
void SetupService::attach(SetupDevice& device, ProfileListener& changed) {
  device_ = &device;
  changed_ = &changed;
}

// The handlers capture this, so the service must live as long as they can be called. Arguments are
// taken by position, and the results are turned into JSON here.
void SetupService::bind(Operations& ops) {
  using nlohmann::json;
  ops.bind("ListSetups", [this](const json&) { return json(ListSetups()); });
  ops.bind("LoadSetup",
           [this](const json& args) { return json(LoadSetup(arg<std::string>(args, 0, "file"))); });
  ops.bind("UnloadSetup", [this](const json&) { return json(UnloadSetup()); });
  ops.bind("GetSetupText", [this](const json& args) {
    return json(GetSetupText(arg<std::string>(args, 0, "file")));
  });
  ops.bind("CheckSetupText", [this](const json& args) {
    return json(CheckSetupText(arg<std::string>(args, 0, "text")));
  });
  ops.bind("SaveSetupText", [this](const json& args) {
    return json(SaveSetupText(arg<SetupSaveRequest>(args, 0, "request")));
  });
  ops.bind("NewSetupFromCurrent", [this](const json& args) {
    return json(NewSetupFromCurrent(arg<std::string>(args, 0, "name")));
  });
}

// The lock covers only the copy of the pointer. The caller's copy keeps the setup alive and
// unchanged even when another one is put in force meanwhile.
std::shared_ptr<const activeSetup> SetupService::active() const {
  std::shared_lock lock(mu_);
  return active_;
}

void SetupService::setActive(std::shared_ptr<const activeSetup> setup) {
  std::unique_lock lock(mu_);
  active_ = std::move(setup);
}

std::string SetupService::activeFile() const {
  const auto setup = active();
  return setup ? setup->File : std::string();
}

// An operation takes one Bench and keeps it to its end: the shared pointers hold the profile and
// translator alive even if others replace them meanwhile.
SetupService::Bench SetupService::bench() const {
  Instrument& instrument = ctx_.instrument;
  return {instrument.profile(), ctx_.texts.tr(), instrument.channels(), instrument.idn()};
}

// Either the failure or the number of created files is announced; a run that had nothing to create
// stays silent.
void SetupService::seed() {
  const auto t = ctx_.texts.tr();
  const SeedResult seeded = ensureSetups();
  const std::string folder = setupDir().string();
  if (seeded.error)
    ctx_.notices.notify(NoticeLevel::Error, "setup",
                        t->TrF("setup.seed.failed", folder, seeded.error->text()));
  else if (!seeded.created.empty())
    ctx_.notices.notify(NoticeLevel::Info, "setup",
                        t->TrF("setup.seed.done", static_cast<int>(seeded.created.size()), folder));
}

// Runs again for each applied device profile, because a setup is compiled against the profile. The
// name in the config is left as it is even when this fails, so a later profile can bring the setup
// back.
void SetupService::restore() {
  const Bench b = bench();
  SetupRestore restored = restoreSetup(setupDir(), ctx_.config.get()->ActiveSetup, b.env());
  setActive(std::move(restored.Setup));
  if (!restored.Problem.empty())
    ctx_.notices.notify(NoticeLevel::Warn, "setup", std::move(restored.Problem));
}

std::expected<void, std::string> SetupService::remember(const std::string& file) {
  // With a config that failed to load, nothing is written and the caller must not change the
  // active setup.
  if (!ctx_.config.loadError().empty())
    return std::unexpected(ctx_.texts.tr()->Tr("labels.configbroken"));
  // Loading the same setup again needs no write of the config.
  if (ctx_.config.get()->ActiveSetup == file) return {};
  auto written = ctx_.config.update([&](Config& cfg) -> Status {
    cfg.ActiveSetup = file;
    return ok();
  });
  if (!written) return std::unexpected(written.error().text());
  return {};
}

SetupList SetupService::ListSetups() const {
  const Bench b = bench();
  return listSetups(setupDir(), activeFile(), b.env());
}

SetupTextInfo SetupService::GetSetupText(const std::string& file) const {
  // The refusal travels in the Error field of the normal answer, not as an exception.
  if (!plainName(file)) {
    SetupTextInfo refused;
    refused.File = file;
    refused.Error = ctx_.texts.tr()->Tr("dev.saveas.badname");
    return refused;
  }
  const Bench b = bench();
  return getSetupText(setupDir(), file, activeFile(), b.env());
}

SetupCheck SetupService::CheckSetupText(const std::string& text) const {
  const Bench b = bench();
  // Only the check is returned; the compiled setup is dropped, so nothing comes into force.
  return parseSetup(text, "", b.env()).Check;
}

// Every refusal before setActive returns with OK false and leaves the former setup in force,
// without a notice. After that point the setup stays active even if the device rejects some
// values; OK is then false as well, but Sent is true.
SetupLoadResult SetupService::LoadSetup(const std::string& file) {
  ctx_.trail.action("LoadSetup", file);
  const Bench b = bench();
  const Translator& tr = *b.tr;
  SetupLoadResult result;
  if (!plainName(file)) {
    result.Message = tr.Tr("dev.saveas.badname");
    return result;
  }
  SetupRead read = readSetup(setupDir(), file, b.env());
  if (!read.ReadError.empty()) {
    result.Message = read.ReadError;
    return result;
  }
  if (!read.Setup) {
    // An error about the text as a whole takes precedence as the message; the single errors are
    // handed over in either case.
    result.Message = read.Check.Error.empty() ? tr.Tr("setup.load.invalid") : read.Check.Error;
    result.Errors = read.Check.Errors;
    return result;
  }
  // Active only once remembered: nothing is half-activated.
  if (auto remembered = remember(file); !remembered) {
    result.Message = remembered.error();
    return result;
  }
  const std::shared_ptr<const activeSetup> setup = read.Setup;
  // This must come before sending, because the device applies the values under the active setup's
  // limits; otherwise the former setup's limits would judge them.
  setActive(setup);
  result.OK = true;
  result.Warnings = read.Check.Warnings;

  // Without an identified device the load still succeeds: the labels and limits are in force, Sent
  // stays false and the message says so.
  if (ctx_.instrument.connected() && ctx_.instrument.identified()) {
    sendSetpoints(*setup, result, tr);
  } else {
    result.Message = tr.TrF("setup.load.nodevice", setup->Name);
  }
  ctx_.notices.notify(result.OK ? NoticeLevel::Info : NoticeLevel::Warn, "setup", result.Message);
  changed_->profileChanged();
  device_->showState();
  return result;
}

// Fills in OK, Sent and Message from the outcome. A rejected change does not stop the ones after
// it, so Errors can hold messages of several channels.
void SetupService::sendSetpoints(const activeSetup& setup, SetupLoadResult& result,
                                 const Translator& tr) {
  std::map<int, double> presentVoltage;
  // The voltages are read before anything is sent, since the plan compares the old voltage with
  // the new one to order the OVP.
  for (const auto& [ch, set] : device_->presentSetpoints()) presentVoltage[ch] = set.Voltage;
  const LoadPlan plan = loadPlan(setup, presentVoltage, tr);
  result.Warnings.insert(result.Warnings.end(), plan.Notes.begin(), plan.Notes.end());
  for (const SetpointChange& change : plan.Changes)
    for (std::string message : device_->apply(change)) {
      // The mark for a message that stands alone is dropped because the channel is put in front
      // here: "!too high" on channel 2 becomes "CH2: too high".
      if (message.starts_with('!')) message.erase(0, 1);
      result.Errors.push_back("CH" + std::to_string(change.Channel) + ": " + message);
    }
  result.Sent = true;
  if (result.Errors.empty()) {
    result.Message = tr.TrF("setup.load.ok", setup.Name);
  } else {
    result.OK = false;
    result.Message = tr.TrF("setup.load.partly", setup.Name);
  }
}

// The config is written first; if that fails the setup stays in force. Nothing is sent, so the
// device keeps its present setpoints.
ActionResult SetupService::UnloadSetup() {
  ctx_.trail.action("UnloadSetup", "");
  if (auto remembered = remember(""); !remembered)
    return refused(ctx_.notices, "config", remembered.error());
  setActive(nullptr);
  ctx_.notices.notify(NoticeLevel::Info, "setup", ctx_.texts.tr()->Tr("setup.unloaded"));
  changed_->profileChanged();
  return succeeded();
}

SetupSaveResult SetupService::SaveSetupText(const SetupSaveRequest& request) {
  const Bench b = bench();
  if (!request.File.empty() && !plainName(request.File)) {
    SetupSaveResult refused;
    refused.Message = b.tr->Tr("dev.saveas.badname");
    return refused;
  }
  SetupSaveResult result = saveSetupText(setupDir(), request, b.env());
  // Only a file really written can change what is in force.
  if (result.Written) reapply(result, *b.tr);
  return result;
}

// Does nothing unless the saved file is the active setup's own. The file is read back from disk
// and compiled; if that gives no setup, the former version stays in force and the message says so.
void SetupService::reapply(SetupSaveResult& result, const Translator& tr) {
  const auto before = active();
  if (!before || !samePath(before->Path, setupDir() / result.File)) return;
  const Bench b = bench();
  SetupRead read = readSetup(setupDir(), before->File, b.env());
  if (!read.Setup) {
    result.Message += " " + tr.Tr("setup.save.notapplied");
    return;
  }
  {
    // A setup loaded or unloaded meanwhile stays as it is.
    std::unique_lock lock(mu_);
    // The comparison and the swap share one lock, so no load can slip in between. setActive cannot
    // be used here, as it would lock mu_ a second time.
    if (active_ != before) return;
    active_ = std::move(read.Setup);
  }
  result.Applied = true;
  result.Message += " " + tr.Tr("setup.save.applied");
  // Called after the lock is released: a listener that asks for active() would otherwise wait for
  // a lock its own thread holds.
  changed_->profileChanged();
}

SetupSaveResult SetupService::NewSetupFromCurrent(const std::string& name) {
  const Bench b = bench();
  // The local pointers to setup and config keep both alive while the labels are taken from them.
  const auto setup = active();
  const auto cfg = ctx_.config.get();
  const std::map<int, PresentChannel::Setpoints> present = device_->presentSetpoints();
  PresentState state;
  state.Device = b.profile->DisplayName();
  state.Now = ctx_.clock.now();
  // Channels count from 1. One without read-back setpoints is still listed with its label, and its
  // Set stays empty.
  for (int ch = 1; ch <= b.channels; ++ch) {
    PresentChannel channel{ch, channelLabel(setup.get(), *cfg, ch), std::nullopt};
    if (const auto found = present.find(ch); found != present.end()) channel.Set = found->second;
    state.Channels.push_back(std::move(channel));
  }
  return newSetupFromCurrent(setupDir(), name, state, b.env());
}

}  // namespace korvel
