/*
 * Answers the page's requests about the program itself and reaches the desktop through the
 * launcher and the window shell. bind() registers the operations, whose handlers call the methods
 * below. The nickname is shared between callers under mu_, while the shell may still be absent, so
 * each method that uses it checks for null first.
 */
#include "core/program_service.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "core/bridge.hpp"
#include "core/version.hpp"
#include "i18n/printf_format.hpp"
#include "i18n/translator.hpp"
#include "platform/atomic_file.hpp"
#include "platform/embedded.hpp"
#include "platform/program_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHelpResource = "help/KORVEL.md";

// The first line without a byte-order mark, trimmed.
std::string firstLine(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Without a line break find() gives npos and substr() takes the whole text.
  return std::string(text::trim(text.substr(0, text.find('\n'))));
}

// A file that cannot be read gives an empty line, which then differs from any non-empty embedded
// first line.
std::string readFirstLine(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return firstLine(line);
}

// Asks Linux for the running binary; an empty path means the link could not be read.
fs::path executablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

}  // namespace

// The handlers capture this, so the service must outlive their use by ops. Operations without a
// result answer with JSON null.
void ProgramService::bind(Operations& ops) {
  using nlohmann::json;
  ops.bind("GetVersion", [](const json&) { return json(kAppVersion); });
  ops.bind("GetNickname", [this](const json&) { return json(GetNickname()); });
  ops.bind("GetLanguage", [this](const json&) { return json(GetLanguage()); });
  ops.bind("GetTranslations", [this](const json&) { return json(Map(ctx_.texts.tr().get())); });
  ops.bind("GetAboutIcon", [this](const json&) { return json(GetAboutIcon()); });
  ops.bind("OpenLink", [this](const json& args) {
    OpenLink(arg<std::string>(args, 0, "link"));
    return json();
  });
  ops.bind("OpenHelpFile", [this](const json&) { return json(OpenHelpFile()); });
  ops.bind("ShowDialog", [this](const json& args) {
    return json(ShowDialog(arg<std::string>(args, 0, "title"), arg<std::string>(args, 1, "message"),
                           arg<std::string>(args, 2, "button")));
  });
  ops.bind("ExitApp", [this](const json&) {
    ExitApp();
    return json();
  });
}

void ProgramService::started(const Config& cfg) {
  std::lock_guard lock(mu_);
  nickname_ = cfg.Nickname;
}

void ProgramService::nicknameChanged(const std::string& nickname) {
  {
    // The lock ends before the shell is called, so a slow title change does not hold up
    // GetNickname().
    std::lock_guard lock(mu_);
    nickname_ = nickname;
  }
  if (Shell* shell = shell_.get(); shell && !nickname.empty())
    shell->setTitle(ctx_.texts.tr()->TrF("app.title.nickname", nickname));
}

std::string ProgramService::GetNickname() const {
  std::lock_guard lock(mu_);
  return nickname_;
}

std::string ProgramService::GetLanguage() const {
  return ctx_.texts.tr()->lang();
}

Status ProgramService::openPath(const std::string& path) {
  std::error_code ec;
  // exists() leaves ec clear for a path that is merely absent; ec is set when the check itself
  // failed, for example on a directory without search permission. The two cases give different
  // error kinds.
  if (!fs::exists(path, ec)) {
    if (ec) return fail(Error(ErrorKind::IO, path + ": " + ec.message(), ec.value()));
    return fail(Error(ErrorKind::NotFound, path + ": No such file or directory"));
  }
  return launcher_.open(path);
}

void ProgramService::OpenLink(const std::string& link) {
  const std::string lowered = text::toLower(text::trimLeft(link));
  // Nobody is told of a link's outcome, so its opener's verdict is not awaited.
  if (lowered.starts_with("http://") || lowered.starts_with("https://"))
    (void)launcher_.start(link);
}

std::string ProgramService::OpenHelpFile() {
  const auto tr = ctx_.texts.tr();
  const std::string_view embedded = embedded::find(kHelpResource).value_or("");
  const fs::path dir = exeDir();
  const fs::path helpFile = dir / "documents" / "KORVEL.md";
  std::error_code ec;
  // Only the first lines are compared, so a new embedded text replaces the file only if its first
  // line differs. A missing file is not written here but in the last step.
  if (!embedded.empty() && fs::is_regular_file(helpFile, ec) &&
      readFirstLine(helpFile) != firstLine(embedded)) {
    // A failed replacement is only logged; the outdated file is still offered below.
    if (auto replaced = writeFileAtomic(helpFile, embedded, 0644); !replaced)
      ctx_.trail.action("help", formatPrintfOf("replacing outdated %s: %s", helpFile.string(),
                                               replaced.error().text()));
  }

  std::vector<fs::path> candidates{helpFile, dir / "KORVEL.md"};
  if (const fs::path exe = executablePath(); !exe.empty()) {
    // replace_extension() changes its object, hence a fresh copy each time: /opt/app/korvel gives
    // korvel.md and korvel.html beside it.
    candidates.push_back(fs::path(exe).replace_extension(".md"));
    candidates.push_back(fs::path(exe).replace_extension(".html"));
  }
  for (const fs::path& candidate : candidates) {
    // A candidate that the launcher fails to open does not end the search; the next one is tried.
    if (fs::exists(candidate, ec) && !fs::is_directory(candidate, ec) &&
        openPath(candidate.string()))
      return tr->Tr("set.ok");
  }
  // Last resort when no candidate opened: write the embedded text and open that. An error from
  // creating the folder is not checked, as the write then fails and leads to the not-found text.
  if (!embedded.empty()) {
    fs::create_directories(helpFile.parent_path(), ec);
    if (writeFileAtomic(helpFile, embedded, 0644) && openPath(helpFile.string()))
      return tr->Tr("set.ok");
  }
  return tr->Tr("dialog.help.notfound");
}

std::string ProgramService::ShowDialog(const std::string& title, const std::string& message,
                                       const std::string& button) {
  // An empty answer tells the page that no window exists, as opposed to the confirmation text
  // returned below.
  if (!shell_.get()) return {};
  MessageDialog dialog;
  dialog.title = title;
  dialog.message = message;
  dialog.buttons = {button};
  dialog.defaultButton = button;
  // The single button is default and cancel at once, so the dialog has only one possible answer,
  // which is therefore not read.
  dialog.cancelButton = button;
  (void)ctx_.dialogs.ask(dialog);
  return ctx_.texts.tr()->Tr("set.ok");
}

std::string ProgramService::GetAboutIcon() const {
  const auto icon = embedded::find("icon.png");
  if (!icon || icon->empty()) return {};
  return "data:image/png;base64," + base64(*icon);
}

void ProgramService::ExitApp() {
  ctx_.trail.action("ExitApp", "");
  if (Shell* shell = shell_.get()) {
    shell->quit();
    return;
  }
  // Without a shell there is no window loop to end, so the process exits directly; destructors of
  // objects on the stack do not run.
  std::exit(0);
}

}  // namespace korvel
