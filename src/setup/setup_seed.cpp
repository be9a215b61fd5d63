/*
 * Fills the setup folder from the files embedded in the program. The ledger is read into a set of
 * lower-case names, and each embedded name missing from it is added there and, unless such a file
 * exists, queued for writing. The queue is written as one batch, and the ledger only after that,
 * so a failed batch leaves the files to be offered again on the next run.
 */
#include "setup/setup_seed.hpp"

#include <cerrno>
#include <set>

#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/embedded.hpp"
#include "platform/program_dir.hpp"
#include "platform/read_file.hpp"

namespace korvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEmbeddedFolder = "profiles/";
constexpr unsigned kFileMode = 0644;
constexpr std::string_view kLedgerHeader =
    "# Von KORVEL schon angebotene Beispielprofile. Eine hier\n"
    "# aufgeführte Datei wird nicht erneut angelegt, wenn sie fehlt.\n";

// The names in the ledger, in lower case; a missing or unreadable ledger
// offers nothing yet.
std::set<std::string> readLedger(const fs::path& path) {
  std::set<std::string> names;
  auto content = readFile(path);
  if (!content) return names;
  std::string_view rest = *content;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = text::trim(rest.substr(0, end));
    // Without a final newline find gives npos and the rest becomes empty, which ends the loop:
    // "a.yaml\nB.yaml" yields "a.yaml", then "b.yaml".
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && !line.starts_with('#')) names.insert(text::toLower(line));
  }
  return names;
}

// The set is sorted, so the same names give the same text. Comment lines a user added to the
// ledger are not carried over.
std::string renderLedger(const std::set<std::string>& names) {
  std::string out(kLedgerHeader);
  for (const std::string& name : names) out += name + "\n";
  return out;
}

}  // namespace

fs::path setupDir() {
  return exeDir() / "profiles";
}

SeedResult ensureSetups() {
  SeedResult result;
  const fs::path dir = setupDir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  // create_directories reports no error for a folder that already exists. When the path turns out
  // not to be a folder and no code was set, ENOTDIR stands in as the cause.
  if (ec || !fs::is_directory(dir, ec)) {
    result.error = systemError("create folder " + dir.string(), ec ? ec.value() : ENOTDIR);
    return result;
  }
  const fs::path ledgerPath = dir / kSetupLedger;
  std::set<std::string> ledger = readLedger(ledgerPath);
  bool offered = false;
  std::vector<FileContent> files;
  std::vector<std::string> created;
  for (std::string_view key : embedded::list(kEmbeddedFolder)) {
    const std::string name(key.substr(kEmbeddedFolder.size()));
    // insert both tests and records the name: second is false when the ledger already had it, in
    // whatever letter case.
    if (!ledger.insert(text::toLower(name)).second) continue;
    offered = true;
    // A file already present still counts as offered, so deleting it later does not bring it back.
    if (fs::exists(dir / name, ec)) continue;
    files.push_back({dir / name, *embedded::find(key), kFileMode});
    created.push_back(name);
  }
  if (auto written = writeFilesAtomic(files); !written) {
    result.error = written.error();
    return result;
  }
  // Names are reported only once the whole batch is written, so a result with an error lists none.
  result.created = std::move(created);
  // A ledger that cannot be written only means the files are offered again.
  if (offered) (void)writeFileAtomic(ledgerPath, renderLedger(ledger), kFileMode);
  return result;
}

}  // namespace korvel
