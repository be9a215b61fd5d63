/*
 * Finds, reads, checks and saves setup files in a folder. Each text read or about to be saved goes
 * through parseSetup with the caller's SetupEnv, so a result holds only for the device described
 * there. restoreSetup and listSetups build on readSetup and reduce its outcome to one problem
 * text. saveSetupText checks the text first, then settles the file name with saveTarget, and only
 * then touches the disk. Failures to read or write come back as text in the result.
 */
#include "setup/setup_files.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/read_file.hpp"
#include "profile/profile_files.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

// Owner may write, everyone may read; used for the setup and its backup alike.
constexpr unsigned kFileMode = 0644;

// The last element of a name written with "/" or "\"; trailing separators do
// not count, and nothing at all is ".".
std::string lastElement(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  // Reached for an empty name and for one of separators only, such as "//". saveTarget turns the
  // "." down.
  if (name.empty()) return ".";
  const std::size_t slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// Dots and separators are searched together, so only a dot after the last separator counts:
// "a.b/c" has no extension. A name like "v1.2" does have one, gets no ".yaml" added in saveTarget
// and is refused there.
bool hasExtension(std::string_view name) {
  const std::size_t at = name.find_last_of("./\\");
  return at != std::string_view::npos && name[at] == '.';
}

// Names equal but for case fall back to the exact comparison, so "A.yaml" and "a.yaml" keep a
// fixed order whatever order the directory returns them in.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
  const std::string la = text::toLower(a), lb = text::toLower(b);
  return la != lb ? la < lb : a < b;
}

// Only a CR directly before an LF is dropped; a lone CR stays. "a\r\nb" becomes "a\nb\n", and an
// empty text stays empty.
std::string normalizedText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

// OK, Written and File keep their defaults, so a refusal names no file.
SetupSaveResult refused(std::string message, SetupCheck check = {}) {
  SetupSaveResult result;
  result.Message = std::move(message);
  result.Check = std::move(check);
  return result;
}

}  // namespace

fs::path setupPath(const fs::path& folder, std::string_view name) {
  const fs::path given{std::string(name)};
  if (given.is_absolute()) return given;
  return folder / lastElement(name);
}

SetupRead readSetup(const fs::path& folder, std::string_view name, const SetupEnv& env) {
  SetupRead read;
  const fs::path path = setupPath(folder, name);
  auto text = readFile(path);
  if (!text) {
    read.ReadError = text.error().text();
    return read;
  }
  // The name is passed on as the fallback for a setup that has none of its own.
  SetupCompilation compiled = parseSetup(*text, name, env);
  read.Check = std::move(compiled.Check);
  if (compiled.Setup) {
    // Must happen before the move below: the shared object is const and its path can no longer be
    // set afterwards.
    compiled.Setup->Path = path.string();
    read.Setup = std::make_shared<const activeSetup>(std::move(*compiled.Setup));
  }
  return read;
}

SetupRestore restoreSetup(const fs::path& folder, std::string_view remembered,
                          const SetupEnv& env) {
  SetupRestore restored;
  const std::string_view name = text::trim(remembered);
  if (name.empty()) return restored;
  SetupRead read = readSetup(folder, name, env);
  if (read.Setup) {
    restored.Setup = std::move(read.Setup);
    return restored;
  }
  // The read error comes first because Check is still empty after a failed read and would give no
  // reason.
  const std::string reason = read.ReadError.empty() ? read.Check.firstError() : read.ReadError;
  restored.Problem = env.tr.TrF("setup.restore.failed", name, reason);
  return restored;
}

void to_json(nlohmann::json& j, const SetupEntry& e) {
  j = {{"file", e.File},
       {"name", e.Name},
       {"description", e.Description},
       {"error", e.Error},
       {"active", e.Active}};
}

void to_json(nlohmann::json& j, const SetupList& l) {
  j = {{"folder", l.Folder}, {"active", l.Active}, {"items", l.Items}};
}

SetupList listSetups(const fs::path& folder, std::string_view activeFile, const SetupEnv& env) {
  SetupList list;
  list.Folder = folder.string();
  list.Active = std::string(activeFile);
  std::vector<std::string> files;
  std::error_code ec;
  // The error_code overloads report failures through ec instead of throwing. A failure while
  // opening or advancing ends the loop and is seen after it.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Kept apart from ec, so trouble with one entry does not end the listing. is_directory then
    // returns false, and a dangling link named like a setup is still listed, with its read error.
    std::error_code typeError;
    if (!it->is_directory(typeError) && isProfileFile(name)) files.push_back(name);
  }
  if (ec) return list;  // an unreadable folder lists nothing, not part of it
  std::sort(files.begin(), files.end(), lessIgnoringCase);
  for (const std::string& file : files) {
    const SetupRead read = readSetup(folder, file, env);
    SetupEntry entry;
    entry.File = file;
    entry.Name = read.Check.Name;
    entry.Description = read.Check.Description;
    entry.Error = read.ReadError.empty() ? read.Check.firstError() : read.ReadError;
    // An exact, case-sensitive comparison with the bare file name; an activeFile holding a path
    // would match nothing.
    entry.Active = file == activeFile;
    list.Items.push_back(std::move(entry));
  }
  return list;
}

void to_json(nlohmann::json& j, const SetupTextInfo& i) {
  j = {{"file", i.File},     {"path", i.Path},   {"text", i.Text},
       {"active", i.Active}, {"check", i.Check}, {"error", i.Error}};
}

SetupTextInfo getSetupText(const fs::path& folder, std::string_view name,
                           std::string_view activeFile, const SetupEnv& env) {
  SetupTextInfo info;
  info.File = std::string(name);
  info.Path = setupPath(folder, name).string();
  // Without the test for an empty name, an empty name would count as active whenever no setup is.
  info.Active = !name.empty() && name == activeFile;
  auto text = readFile(info.Path);
  if (!text) {
    info.Error = text.error().text();
    return info;
  }
  info.Text = std::move(*text);
  // Reads info.Text, since the move above has emptied the original. Only the report is kept; a
  // compiled setup is dropped.
  info.Check = parseSetup(info.Text, name, env).Check;
  return info;
}

void to_json(nlohmann::json& j, const SetupSaveResult& r) {
  j = {{"ok", r.OK},
       {"message", r.Message},
       {"file", r.File},
       {"check", r.Check},
       {"applied", r.Applied}};
}

std::expected<std::string, std::string> saveTarget(const fs::path& folder, std::string_view file,
                                                   std::string_view saveAs, const Translator& tr) {
  // Built once, on first use. The pattern admits no separator, so a save-as name cannot point into
  // another folder; capitals as in ".YAML" pass.
  static const RE2 kPlainName(R"((?i)^[A-Za-z0-9_.\- ]+\.ya?ml$)");
  std::string target;
  const std::string_view wanted = text::trim(saveAs);
  if (wanted.empty()) {
    target = lastElement(file);
  } else {
    target = std::string(wanted);
    if (!hasExtension(target)) target += ".yaml";
    if (!RE2::FullMatch(target, kPlainName)) return std::unexpected(tr.Tr("dev.saveas.badname"));
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing. A name whose
    // status cannot be determined is refused too, as its type is not not_found.
    if (fs::symlink_status(folder / target, ec).type() != fs::file_type::not_found)
      return std::unexpected(tr.TrF("dev.saveas.exists", target));
  }
  // A plain save skips the pattern above, so an existing file with other characters in its name
  // can still be saved.
  if (target.empty() || target == "." || !isProfileFile(target))
    return std::unexpected(tr.Tr("dev.saveas.badname"));
  return target;
}

SetupSaveResult saveSetupText(const fs::path& folder, const SetupSaveRequest& request,
                              const SetupEnv& env) {
  const Translator& tr = env.tr;
  const std::string text = normalizedText(request.Text);
  const std::string_view shownName =
      text::trim(request.SaveAs).empty() ? std::string_view(request.File) : request.SaveAs;
  // Checked under the name the file is to get, so an unnamed setup is reported as it will be after
  // saving.
  SetupCheck check = parseSetup(text, lastElement(text::trim(shownName)), env).Check;
  if (!check.Error.empty()) return refused(tr.TrF("dev.save.syntax", check.Error), check);

  auto target = saveTarget(folder, request.File, request.SaveAs, tr);
  if (!target) return refused(target.error(), check);

  std::error_code ec;
  // An existing folder is no error here; a missing one is made along with its parents.
  fs::create_directories(folder, ec);
  if (ec) return refused(systemError("create folder " + folder.string(), ec.value()).text(), check);
  const fs::path path = folder / *target;
  SetupSaveResult result;
  result.File = *target;
  // When nothing can be read at the path, as for a new file, there is nothing to compare or back
  // up and the write goes ahead.
  if (auto previous = readFile(path)) {
    // Compares with the normalized text, so a CRLF file saved without edits differs and is
    // rewritten with LF.
    if (*previous == text) {
      result.OK = true;
      result.Message = tr.Tr("dev.save.unchanged");
      result.Check = std::move(check);
      return result;
    }
    // Saving goes on without a backup: the new text is what the user asked for.
    fs::path backup = path;
    // Appended to the whole name: "a.yaml" is kept as "a.yaml.bak". The next changed save replaces
    // that backup.
    backup += ".bak";
    (void)writeFileAtomic(backup, *previous, kFileMode);
  }
  if (auto written = writeFileAtomic(path, text, kFileMode); !written)
    return refused(tr.TrF("config.save.failed", written.error().text()), check);
  result.OK = true;
  result.Written = true;
  result.Message = tr.TrF("setup.save.ok", *target);
  result.Check = std::move(check);
  return result;
}

}  // namespace korvel
