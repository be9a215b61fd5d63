/*
 * Carries out the profile editor's requests: opening a profile, checking a text, patching form
 * values into it, saving it and sending one query to the instrument. Calls arrive as JSON through
 * bind, and the from_json functions throw BadArgument on a wrong type before the operation starts.
 * A save runs in a fixed order: form values are patched in, the result is checked, the target is
 * chosen, and only then is anything written. Refusals inside the operations are reported in the
 * result object, and a refused save hands its text back. Calls share no editor state, only the
 * services behind ctx_, reload_ and measurement_.
 */
#include "editor/editor_service.hpp"

#include <chrono>
#include <climits>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "base/yaml_decode.hpp"
#include "config/unicode_text.hpp"
#include "core/bridge.hpp"
#include "diag/console_rule.hpp"
#include "diag/redact.hpp"
#include "editor/profile_patch.hpp"
#include "i18n/printf_format.hpp"
#include "i18n/translator.hpp"
#include "measure/measurement.hpp"
#include "platform/atomic_file.hpp"
#include "platform/read_file.hpp"
#include "profile/channel_tx.hpp"
#include "profile/profile_files.hpp"
#include "profile/profile_paths.hpp"

namespace korvel::editor {

namespace fs = std::filesystem;

namespace {

// The owner may read and write, everyone else may read. The profile and its backup both get this
// mode.
constexpr unsigned kProfileMode = 0644;

// Works on the spelling alone and does not ask the disk, so it also serves files that do not exist
// yet. "dev/./a.yaml" and "dev/x/../a.yaml" both become "dev/a.yaml", but links are not followed
// and a relative path stays relative.
fs::path cleaned(const fs::path& p) {
  return p.lexically_normal();
}

// Both given and, cleaned, the same path without regard to case.
bool samePath(const fs::path& a, const fs::path& b) {
  // Two empty paths do not count as the same. Without an active profile file, nothing is therefore
  // taken for the active one.
  return !a.empty() && !b.empty() && text::equalFold(cleaned(a).string(), cleaned(b).string());
}

// Letters, digits, "_", ".", "-" and blanks, ending in .yaml or .yml: a file
// directly in the device folder, never a path.
bool validSaveAsName(std::string_view name) {
  if (!isProfileFile(name)) return false;
  while (!name.empty()) {
    const text::Rune rune = text::decodeRune(name);
    name.remove_prefix(rune.size);
    const char32_t c = rune.value;
    const bool ascii = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '-' || c == ' ';
    // Letters beyond ASCII (umlauts) are printable; no separator is.
    const bool beyond = rune.valid && c >= 0x80 && text::isPrintable(c);
    // Slash, backslash and colon are ASCII but not in the list above, so they end here and the
    // name stays a single path component. Bytes that do not decode as a character are refused too.
    if (!ascii && !beyond) return false;
  }
  return true;
}

// Where a placeholder is left in a command that was filled for a channel.
std::optional<std::string> unfilledPlaceholder(std::string_view command) {
  // The first match in this order is reported when several are left. "{ch}" is not found inside
  // "{chname}" because the closing brace is part of the search text.
  for (std::string_view p : {"{value}", "{ch}", "{chname}"})
    if (command.find(p) != std::string_view::npos) return std::string(p);
  return std::nullopt;
}

// Leaves ok false and file empty. The text goes back as it stood when the save was refused, with
// form values and line breaks already worked in if it got that far. check is empty when the
// refusal came before the text was checked.
ProfileSaveResult refusedSave(std::string message, std::string text,
                              std::optional<ProfileCheck> check,
                              std::vector<std::string> fields = {}) {
  ProfileSaveResult r;
  r.message = std::move(message);
  r.text = std::move(text);
  r.check = std::move(check);
  r.fields = std::move(fields);
  return r;
}

[[noreturn]] void badField(std::string_view name, std::string_view problem) {
  throw BadArgument(std::string(name) + ": " + std::string(problem));
}

// A missing field reads as empty, but one that is present must be a string: null or a number
// throws.
std::string textField(const nlohmann::json& j, std::string_view name) {
  const auto it = j.find(name);
  if (it == j.end()) return {};
  if (!it->is_string()) badField(name, "expected a text");
  return it->get<std::string>();
}

}  // namespace

// --- JSON ---

void to_json(nlohmann::json& j, const ProfileEditInfo& info) {
  // commandKeys is not part of info; the constant list goes along with every answer.
  j = {{"files", info.files},
       {"file", info.file},
       {"path", info.path},
       {"text", info.text},
       {"active", info.active},
       {"writable", info.writable},
       {"error", info.error},
       {"commandKeys", kCommandKeys},
       {"deviceFolder", info.deviceFolder},
       {"connected", info.connected}};
  // Left out, not sent as null, when there was no text to check.
  if (info.check) j["check"] = *info.check;
}

void to_json(nlohmann::json& j, const FormApplyResult& result) {
  j = {{"text", result.text}, {"fields", result.fields}, {"error", result.error}};
}

void from_json(const nlohmann::json& j, ProfileSaveRequest& request) {
  if (!j.is_object()) badField("request", "expected an object");
  request.file = textField(j, "file");
  request.saveAs = textField(j, "saveAs");
  request.text = textField(j, "text");
  // Missing and null mean the same here: the text is saved as it came, without patching.
  if (const auto it = j.find("form"); it != j.end() && !it->is_null())
    request.form = it->get<ProfileForm>();
  // Missing or null switches off the test for outside changes in SaveProfile. An empty string does
  // not: it says the file was empty when it was opened, and is compared like any other text.
  if (const auto it = j.find("loaded"); it != j.end() && !it->is_null())
    request.loaded = textField(j, "loaded");
}

void to_json(nlohmann::json& j, const ProfileSaveResult& result) {
  j = {{"ok", result.ok},
       {"message", result.message},
       {"fields", result.fields},
       {"file", result.file},
       {"text", result.text},
       {"applied", result.applied},
       {"reconnecting", result.reconnecting}};
  if (result.check) j["check"] = *result.check;
}

void from_json(const nlohmann::json& j, TryRequest& request) {
  if (!j.is_object()) badField("request", "expected an object");
  request.text = textField(j, "text");
  request.templ = textField(j, "template");
  request.key = textField(j, "key");
  if (const auto it = j.find("channel"); it != j.end()) {
    if (!it->is_number_integer()) badField("channel", "expected an integer");
    // The JSON library stores non-negative numbers as unsigned, so each kind is compared in its
    // own type before get<int> narrows it. 3000000000 is refused here and does not turn into some
    // other channel.
    const bool fits =
        it->is_number_unsigned()
            ? it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT_MAX)
            : it->get<std::int64_t>() >= INT_MIN && it->get<std::int64_t>() <= INT_MAX;
    if (!fits) badField("channel", "out of range");
    request.channel = it->get<int>();
  }
}

void to_json(nlohmann::json& j, const TryResult& result) {
  j = {{"sent", result.sent},
       {"reply", result.reply},
       {"error", result.error},
       {"ms", result.ms},
       {"mode", result.mode}};
}

// --- the profile files ---

fs::path ProfileEditorService::activeProfilePath() const {
  const fs::path source = ctx_.instrument.profile()->Source;
  std::error_code ec;
  // The error_code overload answers false where the other would throw, so a source that cannot be
  // examined ends as the empty path.
  return fs::is_regular_file(source, ec) ? source : fs::path();
}

bool ProfileEditorService::profileWritable(const fs::path& path) const {
  // Only the direct parent counts; a file in a subfolder of the device folder is not covered by
  // this line.
  if (samePath(path.parent_path(), deviceDir())) return true;
  const std::string& setting = ctx_.config.get()->SCPIConfigFile;
  return !isAutoProfile(setting) && samePath(profilePath(setting), path);
}

ProfileCheck ProfileEditorService::check(std::string_view text) const {
  // Without a connection the identity is empty. The report's idnMatch is then false because
  // nothing was compared, not because the profile does not fit.
  const std::string idn = ctx_.instrument.connected() ? ctx_.instrument.idn() : std::string();
  return checkProfile(text, idn, *ctx_.texts.tr());
}

// --- the operations ---

void ProfileEditorService::bind(Operations& ops) {
  using nlohmann::json;
  // Each handler captures this, so the service has to live as long as these bindings can be
  // called.
  ops.bind("GetProfileForEdit", [this](const json& args) {
    return json(GetProfileForEdit(arg<std::string>(args, 0, "file")));
  });
  ops.bind("CheckProfileText", [this](const json& args) {
    return json(CheckProfileText(arg<std::string>(args, 0, "text")));
  });
  ops.bind("ApplyProfileForm", [this](const json& args) {
    return json(
        ApplyProfileForm(arg<std::string>(args, 0, "text"), arg<ProfileForm>(args, 1, "form")));
  });
  ops.bind("SaveProfile", [this](const json& args) {
    return json(SaveProfile(arg<ProfileSaveRequest>(args, 0, "request")));
  });
  ops.bind("TryProfileCommand", [this](const json& args) {
    return json(TryProfileCommand(arg<TryRequest>(args, 0, "request")));
  });
}

ProfileEditInfo ProfileEditorService::GetProfileForEdit(const std::string& file) {
  ctx_.trail.action("GetProfileForEdit", file);
  ProfileEditInfo info;
  info.files = listProfiles(ProfileListing::All);
  info.deviceFolder = deviceDir().string();
  info.connected = ctx_.instrument.connected();

  std::string setting(text::trim(file));
  const fs::path active = activeProfilePath();
  // The file is chosen in three steps: the one asked for, else the active profile, else the first
  // in the list. Only when all three fail does the answer carry an error and no file.
  if (setting.empty() && !active.empty()) setting = profileSetting(active);
  if (setting.empty()) {
    if (info.files.empty()) {
      info.error = ctx_.texts.tr()->TrF("dev.nofiles", info.deviceFolder);
      return info;
    }
    setting = info.files.front().file;
  }

  const fs::path path = profilePath(setting);
  const bool listed = std::ranges::any_of(
      info.files, [&](const ProfileEntry& e) { return samePath(e.path, path); });
  // A profile from outside the listing is added to it, so the list sent back contains the file
  // being edited. One that does not parse is shown under its file name.
  if (!listed) {
    auto profile = LoadSCPIConfig(path);
    info.files.push_back(
        {setting, profile ? profile->DisplayName() : path.filename().string(), path.string()});
  }
  info.file = setting;
  info.path = path.string();
  info.active = samePath(path, active);
  info.writable = profileWritable(path);

  // The limit is the YAML decoder's default, so no more is loaded for editing than that decoder
  // takes by default. On a read error, file, path and writable are already filled in and the
  // answer still tells which file failed.
  auto bytes = readFile(path, yaml::Limits{}.maxBytes);
  if (!bytes) {
    info.error = bytes.error().text();
    return info;
  }
  info.text = std::move(*bytes);
  info.check = check(info.text);
  return info;
}

ProfileCheck ProfileEditorService::CheckProfileText(const std::string& text) {
  return check(text);
}

FormApplyResult ProfileEditorService::ApplyProfileForm(const std::string& text,
                                                       const ProfileForm& form) {
  const auto tr = ctx_.texts.tr();
  // Must come before validate, which looks commands up with at() and compares kinds in lower case.
  // normalized supplies an entry for each key in kCommandKeys.
  const ProfileForm wanted = normalized(form);
  FormApplyResult result;
  result.fields = validate(wanted);
  if (!result.fields.empty()) {
    result.error = tr->Tr("config.save.invalid");
    return result;
  }
  const FormPatch patched = applyForm(text, wanted);
  if (patched.refusal) {
    // Indexed by the number of r.why, so the order has to follow that enum, and a new reason there
    // needs a text here.
    static constexpr std::string_view kReasons[] = {
        "dev.form.refused.alias", "dev.form.refused.anchor", "dev.form.refused.flow",
        "dev.form.refused.layout"};
    const Refusal& r = *patched.refusal;
    result.fields = {r.field};
    result.error = tr->TrF("dev.form.refused", r.key, tr->Tr(kReasons[static_cast<int>(r.why)]));
    return result;
  }
  if (!patched.ok()) {
    result.error = patched.error;
    return result;
  }
  // Set on success only. In the earlier returns text stays empty and error tells why, so a caller
  // has to look at error before using text.
  result.text = patched.text;
  return result;
}

ProfileSaveResult ProfileEditorService::SaveProfile(ProfileSaveRequest request) {
  ctx_.trail.action("SaveProfile",
                    formatPrintfOf("file=%s saveAs=%s", request.file, request.saveAs));
  const auto tr = ctx_.texts.tr();
  // One kind of line break from here on, so that patching and the later comparison with the file
  // do not depend on what the page sent.
  std::string text = text::withUnixBreaks(request.text);
  // Patched before the check, so that the check sees exactly the text that would be written.
  if (request.form) {
    FormApplyResult applied = ApplyProfileForm(text, *request.form);
    if (!applied.error.empty())
      return refusedSave(applied.error, text, std::nullopt, std::move(applied.fields));
    text = std::move(applied.text);
  }
  // Comes before the comparison with the file: "a: 1" sent for a file holding "a: 1" and a line
  // feed counts as unchanged.
  if (!text.ends_with('\n')) text += '\n';

  ProfileCheck checked = check(text);
  // Only a text that does not parse stops the save. Issues and unknown keys are reported in check
  // and do not block it.
  if (!checked.ok) {
    std::string message = tr->TrF("dev.save.syntax", checked.error);
    return refusedSave(std::move(message), text, std::move(checked));
  }

  fs::path target;
  std::string file;
  const std::string saveAs(text::trim(request.saveAs));
  if (!saveAs.empty()) {
    if (!validSaveAsName(saveAs))
      return refusedSave(tr->Tr("dev.saveas.badname"), text, std::move(checked), {"saveAs"});
    target = deviceDir() / saveAs;
    std::error_code ec;
    // Saving under a new name does not replace an existing file, not even the one being edited.
    if (fs::exists(target, ec))
      return refusedSave(tr->TrF("dev.saveas.exists", saveAs), text, std::move(checked),
                         {"saveAs"});
    file = saveAs;
  } else {
    target = profilePath(request.file);
    if (!profileWritable(target))
      return refusedSave(tr->TrF("dev.save.readonly", target.string()), text, std::move(checked));
    file = request.file;
  }

  // Determined before anything is written, because activeProfilePath depends on which files exist.
  const bool active = samePath(target, activeProfilePath());
  if (active && measurement_.logging())
    return refusedSave(tr->Tr("dev.save.logging"), text, std::move(checked));

  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec)
    return refusedSave(
        systemError("create folder " + target.parent_path().string(), ec.value()).text(), text,
        std::move(checked));

  // Stays empty for a file that does not exist yet; the comparisons and the backup below are then
  // skipped.
  std::optional<std::string> old;
  if (fs::exists(target, ec)) {
    // An existing file that cannot be read stops the save, since neither the outside-change test
    // nor the backup could be made without its content.
    auto bytes = readFile(target, yaml::Limits{}.maxBytes);
    if (!bytes)
      return refusedSave(tr->TrF("config.save.failed", bytes.error().text()), text,
                         std::move(checked));
    old = std::move(*bytes);
  }
  ProfileSaveResult result;
  result.ok = true;
  result.file = file;
  result.text = text;
  // Returns before the backup, so saving twice does not replace the .bak of the previous version
  // with the current text. The comparison is byte for byte: a file with CRLF breaks differs and is
  // written anew with line feeds.
  if (old && *old == text) {
    result.message = tr->Tr("dev.save.unchanged");
    result.check = std::move(checked);
    return result;
  }
  // Someone else's edit since the file was opened is not overwritten.
  if (old && request.loaded && saveAs.empty() &&
      text::withUnixBreaks(*request.loaded) != text::withUnixBreaks(*old))
    return refusedSave(tr->TrF("dev.save.changed", target.filename().string()), text,
                       std::move(checked));
  // A backup that cannot be written does not stop the save.
  if (old) (void)writeFileAtomic(fs::path(target.string() + ".bak"), *old, kProfileMode);
  if (auto written = writeFileAtomic(target, text, kProfileMode); !written)
    return refusedSave(tr->TrF("config.save.failed", written.error().text()), text,
                       std::move(checked));

  result.message = tr->TrF("dev.save.ok", target.filename().string());
  result.check = check(text);
  // Reached only once the new text is on disk. A refused or unchanged save leaves the running
  // profile alone.
  if (active) {
    result.applied = true;
    result.reconnecting = reload_.reapplyProfile();
    result.message += " " + tr->Tr("dev.save.applied");
  }
  return result;
}

TryResult ProfileEditorService::TryProfileCommand(const TryRequest& request) {
  ctx_.trail.action("TryProfileCommand",
                    formatPrintfOf("ch=%d key=%s template=%s", request.channel, request.key,
                                   diag::redactSCPI(request.templ)));
  const auto tr = ctx_.texts.tr();
  TryResult result;
  const std::string templ(text::trim(request.templ));
  if (templ.empty()) {
    result.error = tr->Tr("dev.try.empty");
    return result;
  }
  // Only queries, and nothing a line break could smuggle in after one.
  switch (diag::judgeConsoleLine(templ, true)) {
    case diag::ConsoleVerdict::ControlChars:
      result.error = tr->Tr("dev.try.control");
      return result;
    case diag::ConsoleVerdict::Query: break;
    // Everything not named above is refused, so a verdict added later is not sent to the
    // instrument by default.
    default: result.error = tr->Tr("dev.try.onlyqueries"); return result;
  }
  if (!ctx_.instrument.connected()) {
    result.error = tr->Tr("error.nodevice");
    return result;
  }
  // The query is formatted and its reply read with the text from the page, so edits can be tried
  // before they are saved.
  auto profile = ParseSCPIConfig(text::withUnixBreaks(request.text), kProfileSource);
  if (!profile) {
    result.error = tr->TrF("dev.save.syntax", parserMessage(profile.error()));
    return result;
  }
  const bool identity = request.key == "read_idn";
  // The identity query belongs to no channel and gets 0. For the others, 0 or a negative number
  // becomes 1, and 3 stays 3.
  const int ch = identity ? 0 : request.channel > 0 ? request.channel : 1;
  const std::string command = profile->FormatChannelCmd(templ, ch);
  // Checked on the filled command and before the channel is touched, so a template such as one
  // with "{value}" left in it is reported without sending anything.
  if (auto left = unfilledPlaceholder(command)) {
    result.error = tr->TrF("dev.try.placeholder", *left);
    return result;
  }

  // Two layers: the optional stays empty when onChannel never ran the lambda, which is reported as
  // no device, while the Result inside holds the reply or the error of a query that was made.
  std::optional<Result<std::string>> reply;
  const auto start = std::chrono::steady_clock::now();
  ctx_.instrument.onChannel(*profile, ch, [&](chTx& tx) {
    // Only records the select command for the page; this line does not send it.
    if (!identity && profile->NeedsSelect({templ}))
      result.sent.push_back(profile->FormatSelectChannel(ch));
    tx.prepare(templ);
    result.sent.push_back(command);
    reply = tx.b.QueryE(command);
  });
  // Covers the whole onChannel call, not the query alone.
  result.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
  if (!reply) {
    result.error = tr->Tr("error.nodevice");
    return result;
  }
  if (!*reply) {
    const Error& err = reply->error();
    if (err.is(ErrorKind::Timeout)) {
      const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
                               ctx_.instrument.supply().ReadTimeout())
                               .count();
      // A read time-out of zero or less is reported as 2000 ms.
      result.error = tr->TrF("dev.try.timeout", timeout > 0 ? timeout : 2000);
    } else {
      result.error = err.text();
    }
    return result;
  }
  result.reply = std::string(text::trim(**reply));
  // Needs the regulation section of the edited text. Without one, the reply is still returned and
  // mode stays empty.
  if (request.key == "regulation" && profile->RegulationMode) {
    const RegulationDef& r = *profile->RegulationMode;
    result.mode = r.Mode(result.reply, ch < 2 ? 1 : ch, profile->StatusFormat(r.Format));
  }
  return result;
}

}  // namespace korvel::editor
