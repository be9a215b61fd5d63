/*
 * Writes masked, time-stamped entries to a file and continues in a new one when it grows too
 * large. The logging calls first test on_ without a lock, then take mu_ and look at fd_ again,
 * since another thread may have closed the file in between. Methods ending in Locked, and masked()
 * as well, expect mu_ to be held. Start begins a run and rotation continues it, both through
 * openLocked, which also prunes old files. A failed rotation is reported only after mu_ is
 * released.
 */
#include "diag/debug_logger.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "diag/redact.hpp"

namespace korvel::diag {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// 23 characters of time stamp, a blank, 8 for the bracketed category and a blank make 33; change
// it together with the format in formatDebugEntry.
constexpr std::size_t kMessageColumn = 33;  // "YYYY-MM-DD hh:mm:ss.mmm [CATEGO] "
constexpr int kMaxNameCounter = 1000;

std::tm localTime(system_clock::time_point at) {
  // localtime_r fills the caller's struct; localtime would share one static buffer between
  // threads.
  const std::time_t secs = system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

std::string fileBaseName(system_clock::time_point at) {
  const std::tm tm = localTime(at);
  // Fixed widths from the year down to the second make the names sort by time, which pruneLocked
  // relies on to find the oldest.
  return fmt::format("debug_{:04}-{:02}-{:02}_{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool isDebugFile(const std::string& name) {
  // Both ends must match, so that pruning leaves other files in the folder alone.
  return name.starts_with("debug_") && name.ends_with(".log");
}

// Writes all of bytes or, when the disk refuses part of it, takes back what
// got through: an entry is in the file whole or not at all. The bytes that
// remain in the file.
std::size_t appendWhole(int fd, std::string_view bytes, std::uint64_t sizeBefore) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Example: the file holds 1000 bytes and 30 of an 80-byte entry get through. Cutting back to
      // 1000 returns 0; if the cut fails, 30 is returned, so the caller's size still matches the
      // file.
      if (written > 0 && ::ftruncate(fd, static_cast<off_t>(sizeBefore)) == 0) return 0;
      return written;
    }
    written += static_cast<std::size_t>(n);
  }
  return written;
}

// Operations whose detail is SCPI text.
bool carriesSCPI(std::string_view operation) {
  // These must equal the names the callers pass to action(); an operation not listed gets only the
  // text rule.
  return operation == "ConsoleSend" || operation == "TryProfileCommand";
}

}  // namespace

std::string debugTimestamp(system_clock::time_point at) {
  const std::tm tm = localTime(at);
  // The remainder keeps the sign, so a time before the epoch may give -250, which is printed as
  // 750.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms < 0 ? ms + 1000 : ms);
}

std::string formatDebugEntry(system_clock::time_point at, std::string_view category,
                             std::string_view message) {
  std::string text;
  text.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    // Only a carriage return directly before a line feed is dropped; a lone one stays in the text.
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
    text += message[i];
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();

  std::string entry = fmt::format("{} [{:<6}] ", debugTimestamp(at), category);
  entry.reserve(entry.size() + text.size() + 1);
  for (char c : text) {
    entry += c;
    // Indenting every continuation line keeps a time stamp in the first column the mark of a new
    // entry.
    if (c == '\n') entry.append(kMessageColumn, ' ');
  }
  entry += '\n';
  return entry;
}

DebugLogger::DebugLogger(DebugLoggerOptions options) : opt_(std::move(options)) {}

DebugLogger::~DebugLogger() {
  std::lock_guard lock(mu_);
  closeLocked();
}

fs::path DebugLogger::Path() const {
  std::lock_guard lock(mu_);
  return path_;
}

std::optional<Error> DebugLogger::LastError() const {
  std::lock_guard lock(mu_);
  return lastError_;
}

Status DebugLogger::Start(const std::function<std::string()>& header) {
  std::string text = header ? header() : std::string();
  std::lock_guard lock(mu_);
  if (fd_ >= 0) return ok();
  header_ = std::move(text);
  // Part 1 suppresses the "continued" entry. The list of files is emptied so that Discard cannot
  // delete an earlier run's logs, and a password reply still awaited from that run must not mask
  // the first reply of this one.
  part_ = 1;
  runFiles_.clear();
  lastError_.reset();
  passwordReplyNext_ = false;
  return openLocked();
}

void DebugLogger::Stop(std::string_view reason) {
  if (!on_.load()) return;
  std::lock_guard lock(mu_);
  if (fd_ < 0) return;
  writeLocked("DEBUG", masked("DEBUG", fmt::format("debug log stopped: {}", reason)));
  closeLocked();
}

void DebugLogger::Discard() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return;
  closeLocked();
  // Covers every part of a rotated run. A part that pruning has already deleted does no harm, as
  // remove does not treat a missing file as an error.
  for (const auto& file : runFiles_) {
    std::error_code ec;
    fs::remove(file, ec);
  }
  runFiles_.clear();
}

void DebugLogger::debug(std::string_view category, std::string_view text) {
  if (!on_.load()) return;
  std::optional<Error> failure;
  {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
    writeLocked(category, masked(category, text));
    // Checked after writing, so an entry is never split between two files; a file exceeds the
    // limit by its last entry at most.
    if (size_ > opt_.rotateBytes) failure = rotateLocked();
  }
  // The hook must run without mu_: DebugService answers it by reading Path(), which locks mu_
  // again and would deadlock.
  tell(failure);
}

void DebugLogger::action(std::string_view operation, std::string_view detail) {
  if (!on_.load()) return;
  // Done before locking, since these rules touch no guarded state, unlike masked(), which tracks
  // password replies.
  const std::string clean = redactText(carriesSCPI(operation) ? redactSCPI(detail) : detail);
  std::optional<Error> failure;
  {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
    writeLocked("ACTION", secrets_.mask(fmt::format("{} {}", operation, clean)));
    if (size_ > opt_.rotateBytes) failure = rotateLocked();
  }
  tell(failure);
}

void DebugLogger::snapshot(std::string_view label) {
  // Called without mu_, because the writer logs its entries through this same object.
  if (on_.load() && snapshotWriter_) snapshotWriter_(label);
}

void DebugLogger::tell(const std::optional<Error>& failure) {
  if (failure && failed_) failed_(*failure);
}

std::string DebugLogger::masked(std::string_view category, std::string_view text) {
  std::string clean;
  if (category == "SCPI") {
    // "<direction> <content>", as the transport's log hook gives it. The
    // reply to a password query is a password itself; a reply that comes too
    // late is discarded at the next query and logged then.
    clean = redactSCPI(text);
    if (text.starts_with(">> ")) {
      // The flag outlives a time-out. After a password query and "ERR (timeout)", a following
      // "*IDN?" leaves it set, so "<< (late reply discarded) abc" is written with *** for abc, and
      // only then is it cleared.
      passwordReplyNext_ = passwordReplyNext_ || asksForPassword(text.substr(3));
    } else if (text.starts_with("<< ") && passwordReplyNext_) {
      const std::string_view content = text.substr(3);
      constexpr std::string_view kLate = "(late reply discarded) ";
      // After a lost connection the awaited reply can no longer come, so the next one is not
      // masked for it.
      if (content.starts_with("ERR (connection lost")) {
        passwordReplyNext_ = false;
      } else if (content != "ERR (timeout)") {
        clean = fmt::format("<< {}***", content.starts_with(kLate) ? kLate : std::string_view());
        passwordReplyNext_ = false;
      }
    }
  } else if (category == "PROFILE") {
    clean = redactYAML(text);
  } else {
    clean = redactText(text);
  }
  // Runs last for every category, so a registered secret is masked even where the category's own
  // rule missed it.
  return secrets_.mask(clean);
}

void DebugLogger::writeLocked(std::string_view category, std::string_view message) {
  const std::string entry = formatDebugEntry(opt_.now(), category, message);
  // Adds only the bytes that stayed in the file; size_ is also the length the next failed write is
  // cut back to.
  size_ += appendWhole(fd_, entry, size_);
}

Status DebugLogger::openLocked() {
  std::error_code ec;
  fs::create_directories(opt_.dir, ec);
  if (!ec && !fs::is_directory(opt_.dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return fail(systemError("create folder " + opt_.dir.string(), ec.value()));

  const std::string base = fileBaseName(opt_.now());
  int fd = -1;
  fs::path path;
  // Tries base.log, then base_2.log up to base_1000.log, as two files may start within the same
  // second. O_EXCL makes creating the file the test itself, so an existing log is never written
  // to, and errors other than a taken name end the search.
  for (int n = 1; fd < 0; ++n) {
    if (n > kMaxNameCounter)
      return fail(ErrorKind::IO, "no free debug file name in " + opt_.dir.string());
    path = opt_.dir / (n == 1 ? base + ".log" : fmt::format("{}_{}.log", base, n));
    fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return fail(systemError("open " + path.string(), errno));
  }
  // The mode asked for at creation is narrowed by the umask only; make sure.
  (void)::fchmod(fd, 0600);

  // These must be set before the first entry below, as writeLocked uses fd_ and size_.
  fd_ = fd;
  path_ = path;
  size_ = 0;
  runFiles_.push_back(path);
  on_.store(true);
  if (part_ > 1) writeLocked("DEBUG", fmt::format("continued (part {})", part_));
  // Repeated in each part, so that a rotated file can be read on its own.
  if (!header_.empty()) writeLocked("INFO", masked("INFO", header_));
  pruneLocked();
  return ok();
}

std::optional<Error> DebugLogger::rotateLocked() {
  // Closing switches the mode off and openLocked switches it on again, so a failed open leaves it
  // off without further steps. runFiles_ is kept, as the run goes on.
  closeLocked();
  ++part_;
  if (auto opened = openLocked(); !opened) {
    lastError_ = opened.error();
    return lastError_;
  }
  return std::nullopt;
}

void DebugLogger::closeLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  on_.store(false);
}

void DebugLogger::pruneLocked() {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(opt_.dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (isDebugFile(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::size_t left = names.size();
  const std::string current = path_.filename().string();
  for (const auto& name : names) {
    if (left <= opt_.keepFiles) break;
    // The current file is spared even when a clock set back makes its name sort as the oldest.
    if (name == current) continue;
    std::error_code removed;
    // Only a real removal counts. With 12 files and 10 to keep, a file that cannot be deleted is
    // passed over and the next oldest goes instead.
    if (fs::remove(opt_.dir / name, removed)) --left;
  }
}

}  // namespace korvel::diag
