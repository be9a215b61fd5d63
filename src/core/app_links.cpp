// Help file, web links, the About icon and the simple dialogs.
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/app.hpp"
#include "platform/atomic_file.hpp"
#include "platform/embedded.hpp"
#include "platform/program_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHelpResource = "help/KORVEL.md";

// The first line without a byte-order mark, trimmed.
std::string firstLine(std::string_view text) {
  // The mark is not in the trimmed character set, so it has to go first; left in place, the same
  // heading with and without it would compare as different.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  text = text.substr(0, text.find('\n'));
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  // Offsets count from the start of the line: in "  # A \r" the first kept character is at 2 and
  // the last at 4, so 4 - 2 + 1 = 3 characters remain, "# A".
  return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

// A file that cannot be read gives an empty string, which OpenHelpFile sees as different from an
// embedded text whose first line is not blank.
std::string readFirstLine(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return firstLine(line);
}

fs::path executablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

Status App::openPath(const std::string& path) {
  std::error_code ec;
  // A missing file leaves ec clear, so a set ec means the lookup itself failed, and the two cases
  // get different error kinds.
  if (!fs::exists(path, ec)) {
    if (ec) return fail(Error(ErrorKind::IO, path + ": " + ec.message(), ec.value()));
    return fail(Error(ErrorKind::NotFound, path + ": No such file or directory"));
  }
  return launcher_.open(path);
}

// The trimmed, lower-cased copy serves only the scheme test; the launcher gets the text as given,
// because the rest of a link can be case-sensitive. Other schemes are dropped without a message.
void App::OpenLink(const std::string& link) {
  std::string lowered = link;
  const auto first = lowered.find_first_not_of(" \t\r\n");
  lowered.erase(0, first == std::string::npos ? lowered.size() : first);
  // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
  // bytes, hence the cast.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lowered.starts_with("http://") || lowered.starts_with("https://")) (void)launcher_.open(link);
}

std::string App::OpenHelpFile() {
  const std::string_view embedded = embedded::find(kHelpResource).value_or("");
  const fs::path dir = exeDir();
  const fs::path helpFile = dir / "documents" / "KORVEL.md";
  std::error_code ec;
  // Only first lines are compared, so an edit to the embedded text reaches an existing file only
  // if its first line changes too. A failed write is ignored here, as the candidates below are
  // still tried.
  if (!embedded.empty() && fs::is_regular_file(helpFile, ec) &&
      readFirstLine(helpFile) != firstLine(embedded))
    (void)writeFileAtomic(helpFile, embedded, 0644);

  std::vector<fs::path> candidates{helpFile, dir / "KORVEL.md"};
  if (const fs::path exe = executablePath(); !exe.empty()) {
    // replace_extension changes the path it is called on, so each candidate starts from a fresh
    // copy of exe.
    candidates.push_back(fs::path(exe).replace_extension(".md"));
    candidates.push_back(fs::path(exe).replace_extension(".html"));
  }
  for (const fs::path& candidate : candidates) {
    // A candidate that exists but fails to open does not end the search; the next one is tried.
    if (fs::exists(candidate, ec) && !fs::is_directory(candidate, ec) &&
        openPath(candidate.string()))
      return tr()->Tr("set.ok");
  }
  if (!embedded.empty()) {
    // The error is not looked at, because a folder that could not be made shows up as a failed
    // write on the next line.
    fs::create_directories(helpFile.parent_path(), ec);
    if (writeFileAtomic(helpFile, embedded, 0644) && openPath(helpFile.string()))
      return tr()->Tr("set.ok");
  }
  return tr()->Tr("dialog.help.notfound");
}

std::string App::ShowDialog(const std::string& title, const std::string& message,
                            const std::string& button) {
  Shell* ctx = context();
  if (!ctx) return {};
  MessageDialog dialog;
  dialog.title = title;
  dialog.message = message;
  dialog.buttons = {button};
  dialog.defaultButton = button;
  // The single button is both default and cancel, so confirming and dismissing come to the same
  // and the dialog's result can be ignored.
  dialog.cancelButton = button;
  (void)ctx->showMessage(dialog);
  return tr()->Tr("set.ok");
}

std::string App::GetAboutIcon() const {
  const auto icon = embedded::find("icon.png");
  if (!icon || icon->empty()) return {};
  return "data:image/png;base64," + base64(*icon);
}

void App::ExitApp() {
  if (Shell* ctx = context()) {
    ctx->quit();
    return;
  }
  // std::exit does not return and does not destroy the local objects of the calling functions.
  std::exit(0);
}

}  // namespace korvel
