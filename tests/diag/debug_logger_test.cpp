/*
 * Runs DebugLogger on real temporary folders with a clock set by the test, so file names and time
 * stamps are known in advance. Entries go in through debug() and action() between Start and Stop
 * or Discard, and the files are then read back line by line. The later tests force rotation with
 * small size limits and take away the folder, the disk space or the exclusive use of the log, to
 * show which entries must survive.
 */
#include "diag/debug_logger.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "diag/debug_log_files.hpp"
#include "support/temp_dir.hpp"

namespace korvel::diag {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using test::debugFiles;
using test::localMoment;
using test::modeOf;

// A continuation line is indented by 33 columns: 23 for the time stamp and 10 for " [CONN  ] ".
// The same 23 is what substr(23) cuts off below.
const std::string kIndent(33, ' ');

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A clock that moves on by step at every reading.
struct SteppingClock {
  system_clock::time_point start;
  std::chrono::milliseconds step;
  // The logger holds a copy of the clock, and copies share this counter. fetch_add returns the old
  // count, so the first reading is exactly start.
  std::shared_ptr<std::atomic<int>> readings = std::make_shared<std::atomic<int>>(0);
  system_clock::time_point operator()() const { return start + step * readings->fetch_add(1); }
};

// The default step of zero makes time stand still, which puts every file of a run into the same
// second.
DebugLoggerOptions optionsFor(const fs::path& dir, system_clock::time_point at,
                              std::chrono::milliseconds step = {}) {
  DebugLoggerOptions o;
  o.dir = dir;
  o.now = SteppingClock{at, step};
  return o;
}

// Two lines on purpose: the second must appear as an indented continuation, not as an entry of its
// own.
std::string headerText() {
  return "KORVEL debug log\nprogram version: 8.0.0";
}

TEST(DebugEntry, TimeCategoryAndContinuationLinesLineUp) {
  const auto at = localMoment(2026, 3, 5, 14, 7, 9, 42);
  const std::string stamp = "2026-03-05 14:07:09.042";
  struct Case {
    const char* category;
    std::string message;
    std::string entry;
  };
  // PROFILE has seven letters and is not cut to six, so its message starts one column later.
  // Carriage returns and trailing line ends vanish, while an empty message still gives an entry.
  const Case cases[] = {
      {"INFO", "hello", stamp + " [INFO  ] hello\n"},
      {"PROFILE", "longer than six", stamp + " [PROFILE] longer than six\n"},
      {"CONN", "first\r\nsecond\nthird\r\n\n",
       stamp + " [CONN  ] first\n" + kIndent + "second\n" + kIndent + "third\n"},
      {"ACTION", "", stamp + " [ACTION] \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDebugEntry(at, c.category, c.message), c.entry);
  // The continuation starts where the message starts.
  EXPECT_EQ((stamp + " [CONN  ] ").size(), kIndent.size());
}

TEST(DebugLogger, WritesOwnerOnlyFilesNamedByTheTimeWithTheHeaderFirst) {
  test::TempDir tmp;
  const fs::path dir = tmp / "logfiles";
  DebugLogger log(optionsFor(dir, localMoment(2026, 3, 5, 14, 7, 9)));
  EXPECT_FALSE(log.Enabled());
  log.debug("INFO", "before the start");

  // With the umask at 0 the process takes no permission bits away, so mode 0600 has to come from
  // the logger. The old mask is restored before the assertion, which would leave the test on
  // failure.
  const mode_t umaskBefore = ::umask(0);
  const Status started = log.Start(headerText);
  ::umask(umaskBefore);
  ASSERT_TRUE(started) << started.error().text();
  ASSERT_TRUE(log.Enabled());
  const fs::path first = dir / "debug_2026-03-05_140709.log";
  EXPECT_EQ(log.Path(), first);
  EXPECT_EQ(modeOf(first), 0600u);

  // Already on: nothing new.
  ASSERT_TRUE(log.Start([] { return std::string("other header"); }));
  EXPECT_EQ(log.Path(), first);

  log.debug("NOTICE", "info conn_ok: connected");
  log.action("SetOutput", "ch=1 on=true");
  log.action("AllOutputsOff", "");
  log.Stop("disabled in About dialog");
  EXPECT_FALSE(log.Enabled());
  EXPECT_TRUE(log.Path().empty());
  log.debug("INFO", "after the stop");

  const auto lines = linesOf(test::readFile(first));
  // Two header lines, three entries and the stop line. A seventh would mean that the entry before
  // the start, the one after the stop or the other header got in.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].substr(23), " [INFO  ] KORVEL debug log");
  EXPECT_EQ(lines[1], kIndent + "program version: 8.0.0");
  EXPECT_EQ(lines[2].substr(23), " [NOTICE] info conn_ok: connected");
  EXPECT_EQ(lines[3].substr(23), " [ACTION] SetOutput ch=1 on=true");
  EXPECT_EQ(lines[4].substr(23), " [ACTION] AllOutputsOff ");
  EXPECT_EQ(lines[5].substr(23), " [DEBUG ] debug log stopped: disabled in About dialog");

  // Further files opened within the same second count up.
  ASSERT_TRUE(log.Start(headerText));
  EXPECT_EQ(log.Path(), dir / "debug_2026-03-05_140709_2.log");
  log.Stop("again");
  ASSERT_TRUE(log.Start(headerText));
  EXPECT_EQ(log.Path(), dir / "debug_2026-03-05_140709_3.log");
  EXPECT_EQ(modeOf(log.Path()), 0600u);
}

TEST(DebugLogger, RotatesPastTheLimitAndKeepsTheNewestTenFiles) {
  test::TempDir tmp;
  const fs::path dir = tmp / "logfiles";
  // Ten old files already fill the limit, so every file the run opens must push out the oldest
  // one.
  std::vector<std::string> older;
  for (int day = 1; day <= 10; ++day) {
    older.push_back(fmt::format("debug_2026-01-{:02}_080000.log", day));
    tmp.write("logfiles/" + older.back(), "old\n");
  }
  tmp.write("logfiles/other.log", "csv\n");
  tmp.write("logfiles/debug_notes.txt", "notes\n");

  auto options = optionsFor(dir, localMoment(2026, 3, 5, 14, 0, 0), std::chrono::seconds(1));
  options.rotateBytes = 4096;
  DebugLogger log(options);
  ASSERT_TRUE(log.Start(headerText));
  const std::string padding(100, 'x');
  // An entry takes 23 + 10 + 11 + 100 + 1 = 145 bytes, so 120 of them make 17400, more than four
  // times the rotation limit.
  constexpr int kEntries = 120;
  for (int i = 1; i <= kEntries; ++i) log.debug("DEBUG", fmt::format("entry {:04} {}", i, padding));
  // Read before Stop, because Path() is empty once the log is off.
  const fs::path last = log.Path();
  log.Stop("end");

  const auto files = debugFiles(dir);
  ASSERT_EQ(files.size(), 10u);
  std::vector<std::string> run;
  for (const auto& name : files)
    if (name.starts_with("debug_2026-03-05")) run.push_back(name);
  ASSERT_GE(run.size(), 4u) << "expected several rotations";
  EXPECT_EQ(dir / run.back(), last);
  // The oldest files went first; the newest older ones remain.
  const std::vector<std::string> keptOlder(older.end() - static_cast<long>(10 - run.size()),
                                           older.end());
  EXPECT_EQ(std::vector<std::string>(files.begin(), files.end() - static_cast<long>(run.size())),
            keptOlder);
  EXPECT_TRUE(fs::exists(dir / "other.log"));
  EXPECT_TRUE(fs::exists(dir / "debug_notes.txt"));

  // Every entry once, in order; each later part begins with its number and the header.
  int expected = 1;
  for (std::size_t part = 0; part < run.size(); ++part) {
    const std::string text = test::readFile(dir / run[part]);
    const auto lines = linesOf(text);
    // Index of the header's first line: 0 in the first part, 1 in later parts, where the
    // "continued" line comes before it.
    std::size_t at = 0;
    if (part > 0) {
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(lines[0].substr(23), fmt::format(" [DEBUG ] continued (part {})", part + 1));
      at = 1;
    }
    EXPECT_EQ(lines[at].substr(23), " [INFO  ] KORVEL debug log") << run[part];
    EXPECT_EQ(lines[at + 1], kIndent + "program version: 8.0.0");
    for (const auto& line :
         std::vector<std::string>(lines.begin() + static_cast<long>(at + 2), lines.end())) {
      if (line.find("debug log stopped") != std::string::npos) continue;
      EXPECT_EQ(line.substr(23), fmt::format(" [DEBUG ] entry {:04} {}", expected, padding));
      ++expected;
    }
    if (part + 1 < run.size()) {
      // The slack of 160 bytes leaves room for one 145-byte entry that crosses the limit. The last
      // part is left out, as it ends with the stop line.
      EXPECT_LE(text.size(), 4096u + 160u) << run[part];
    }
    EXPECT_EQ(modeOf(dir / run[part]), 0600u);
  }
  // The counter stands one past the last entry found, so a missing entry at the end shows up here.
  EXPECT_EQ(expected, kEntries + 1);
}

TEST(DebugLogger, DiscardDeletesEveryFileOfTheRunAndNothingElse) {
  test::TempDir tmp;
  const fs::path dir = tmp / "logfiles";
  tmp.write("logfiles/debug_2026-01-01_080000.log", "old\n");
  auto options = optionsFor(dir, localMoment(2026, 3, 5, 14, 0, 0), std::chrono::seconds(1));
  // An entry is 94 bytes, so 40 of them make 3760 and need several files.
  options.rotateBytes = 1024;
  DebugLogger log(options);
  ASSERT_TRUE(log.Start(headerText));
  for (int i = 0; i < 40; ++i) log.debug("DEBUG", std::string(60, 'y'));
  // One of these is the old file, so the run has at least two and Discard has to remove more than
  // the current one.
  ASSERT_GE(debugFiles(dir).size(), 3u);

  log.Discard();
  EXPECT_FALSE(log.Enabled());
  EXPECT_TRUE(log.Path().empty());
  EXPECT_EQ(debugFiles(dir), std::vector<std::string>{"debug_2026-01-01_080000.log"});
}

TEST(DebugLogger, FolderThatCannotBeMadeLeavesTheModeOffWithTheReason) {
  test::TempDir tmp;
  tmp.write("logfiles", "a file where the folder should be\n");
  // The parent is a plain file, so creating the folder fails whatever rights the process has.
  DebugLogger log(optionsFor(tmp / "logfiles" / "debug", localMoment(2026, 3, 5, 14, 0, 0)));
  const Status started = log.Start(headerText);
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().text().find("create folder"), std::string::npos)
      << started.error().text();
  EXPECT_FALSE(log.Enabled());
  log.debug("INFO", "nothing to write to");
  EXPECT_TRUE(log.Path().empty());
}

TEST(DebugLogger, RotationThatCannotOpenTheNextFileGoesOffAndKeepsTheCurrentOne) {
  test::TempDir tmp;
  const fs::path dir = tmp / "logfiles";
  auto options = optionsFor(dir, localMoment(2026, 3, 5, 14, 0, 0), std::chrono::seconds(1));
  options.rotateBytes = 2048;
  DebugLogger log(options);
  std::vector<std::string> told;
  // Collects each report, so the comparison below also proves that the failure is told exactly
  // once.
  log.onFailure([&](const Error& err) { told.push_back(err.text()); });
  ASSERT_TRUE(log.Start(headerText));
  const std::string name = log.Path().filename().string();

  // The folder goes away under the open file and a plain file takes its name.
  fs::rename(dir, tmp / "moved");
  tmp.write("logfiles", "in the way\n");
  // Counts the entries up to the one during which the log goes off; the limit of 100 ends the loop
  // if that never happens.
  int written = 0;
  while (log.Enabled() && written < 100) log.debug("DEBUG", fmt::format("entry {}", ++written));
  EXPECT_FALSE(log.Enabled());
  ASSERT_TRUE(log.LastError().has_value());
  EXPECT_NE(log.LastError()->text().find("create folder"), std::string::npos);
  EXPECT_EQ(told, std::vector<std::string>{log.LastError()->text()});
  log.debug("DEBUG", "after going off");
  log.Stop("no file");

  const std::string kept = test::readFile(tmp / "moved" / name);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), '\n');
  // The entry whose rotation failed must not be lost: it still belongs in the old file, which
  // stays open under its moved name.
  EXPECT_NE(kept.find(fmt::format("] entry {}\n", written)), std::string::npos);
  EXPECT_EQ(kept.find("after going off"), std::string::npos);

  // A new start works again once the folder can be made.
  fs::remove(tmp / "logfiles");
  ASSERT_TRUE(log.Start(headerText));
  // A successful start also clears the error of the earlier failure.
  EXPECT_FALSE(log.LastError().has_value());
}

TEST(DebugLogger, EntriesFromManyThreadsStayWhole) {
  test::TempDir tmp;
  DebugLogger log(optionsFor(tmp / "logfiles", localMoment(2026, 3, 5, 14, 0, 0)));
  ASSERT_TRUE(log.Start(headerText));
  constexpr int kThreads = 4, kEach = 300;
  {
    // Leaving this block joins the threads, so all entries are in before the log is stopped.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&log, t] {
        for (int i = 0; i < kEach; ++i)
          log.debug("SCPI", fmt::format(">> thread {} command {} {}", t, i, std::string(50, 'z')));
      });
  }
  const fs::path path = log.Path();
  log.Stop("end");
  // Anchored at both ends with exactly 50 z, so a line in which two entries mix, or one is cut,
  // does not match.
  const std::regex entry(R"(^\S+ \S+ \[SCPI  \] >> thread \d command \d+ z{50}$)");
  int entries = 0;
  for (const auto& line : linesOf(test::readFile(path)))
    if (line.find("[SCPI  ]") != std::string::npos) {
      EXPECT_TRUE(std::regex_match(line, entry)) << line;
      ++entries;
    }
  EXPECT_EQ(entries, kThreads * kEach);
}

// Runs body in a child process that sees a tmpfs of the given size on dir
// (in a mount namespace of its own, so the mount goes with the child). The
// answer is body's report (empty: passed), "skip: …" without the rights to
// mount, or how the child died.
std::string onSmallDisk(const fs::path& dir, std::size_t bytes,
                        const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  // The child leaves through _exit, so it neither returns into the test runner nor flushes output
  // buffers copied from the parent.
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string report;
    // The private remount keeps the tmpfs from spreading to the parent's mounts. It has to come
    // before the tmpfs is mounted.
    if (::unshare(CLONE_NEWNS) != 0)
      report = "skip: no mount namespace";
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("tmpfs", dir.c_str(), "tmpfs", 0,
                     fmt::format("size={},mode=0700", bytes).c_str()) != 0)
      report = "skip: cannot mount a small disk";
    else
      report = body();
    (void)!::write(pipeFds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  // The parent has closed its write end, otherwise read would never see the end. Reading before
  // waitpid keeps a long report from blocking the child on a full pipe.
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
    report.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed early leaves an empty report, which would count as passed, so the signal has to
  // be checked first.
  if (WIFSIGNALED(status)) return fmt::format("child died of signal {}", WTERMSIG(status));
  return report;
}

TEST(DebugLogger, DiskThatFillsDuringRotationCostsNoEntryAlreadyWritten) {
  test::TempDir tmp;
  const fs::path disk = tmp / "disk";
  fs::create_directories(disk);
  // Assertions made in the child would not reach the parent's test runner, so the body returns its
  // finding as text.
  const std::string report = onSmallDisk(disk, 64 * 1024, [&]() -> std::string {
    auto options =
        optionsFor(disk / "logfiles", localMoment(2026, 3, 5, 14, 0, 0), std::chrono::seconds(1));
    // Ten files of 8 KiB would need 80 KiB, so the 64 KiB disk is full before the limit on the
    // number of files makes room.
    options.rotateBytes = 8 * 1024;
    DebugLogger log(options);
    if (!log.Start(headerText)) return "start failed";
    const std::string padding(150, 'p');
    constexpr int kEntries = 1000;  // about three times the disk
    for (int i = 1; i <= kEntries; ++i) log.debug("DEBUG", fmt::format("entry {} {}", i, padding));
    if (!log.Enabled()) return "the mode went off although files could be opened";

    // Whole entries only, numbered without a gap from the first on.
    int next = 1;
    const auto files = debugFiles(disk / "logfiles");
    for (const auto& name : files) {
      const std::string text = test::readFile(disk / "logfiles" / name);
      if (!text.empty() && text.back() != '\n') return name + " ends inside an entry";
      for (const auto& line : linesOf(text)) {
        // Header and "continued" lines lack this mark and are skipped; only numbered entries are
        // checked.
        const auto at = line.find("] entry ");
        if (at == std::string::npos) continue;
        if (line != line.substr(0, at) + fmt::format("] entry {} {}", next, padding))
          return fmt::format("{}: expected entry {}, found: {}", name, next, line);
        ++next;
      }
    }
    // Guards against a hollow pass: too few entries would prove little, and finding all of them
    // would mean the disk had room enough.
    if (next < 100) return fmt::format("only {} entries before the disk was full", next - 1);
    if (next > kEntries) return "the disk never filled";

    // Space again: the log goes on.
    fs::remove(disk / "logfiles" / files.front());
    log.debug("DEBUG", "after space was freed");
    const fs::path current = log.Path();
    log.Stop("end");
    if (test::readFile(current).find("after space was freed\n") == std::string::npos)
      return "nothing written once there was space again";
    return "";
  });
  // Only the lack of mount rights skips the test; any other report is a failure and is shown in
  // full.
  if (report.starts_with("skip: ")) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace korvel::diag
