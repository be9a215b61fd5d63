/*
 * Tests the atomic file writers against a real temporary folder: one file, a group of files, and
 * one file with a backup of its old content. The cases look at the bytes, the mode and the folder
 * listing together, since a leftover temporary file shows up only in the listing. Failures are
 * provoked with real obstacles: a folder in the target's place, a file where a folder is needed, a
 * file size limit and a kill in the middle of a write. The last two act on a whole process and
 * therefore go through the child process helpers.
 */
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::modeOf;

// Sorted because directory_iterator gives no order, and the callers compare the result with a
// fixed list.
std::vector<std::string> entriesOf(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the umask for one scope. The umask belongs to the whole process, so the destructor puts
// back the value that umask() returned on the way in; otherwise later tests would create files
// under the wrong mask.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(WriteFileAtomic, WritesExactBytesAndModeWhateverTheUmask) {
  struct Case {
    mode_t umask;
    unsigned mode;
    std::string bytes;
  };
  // Umask 077 would cut a plain open() with 0644 down to 0600, so the first case passes only if
  // the mode is set regardless of the mask. The binary case gives its length, 6+1+4+1+4+1 = 17,
  // because a string built from the bare literal would end at the first nul.
  const Case cases[] = {
      {077, 0644, "plain text\n"},
      {0, 0600, std::string("binary\0with\0nuls\xff", 17)},
      {022, 0640, ""},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    ScopedUmask mask(c.umask);
    const auto target = dir / "file";
    ASSERT_TRUE(writeFileAtomic(target, c.bytes, c.mode)) << std::oct << c.mode;
    EXPECT_EQ(test::readFile(target), c.bytes);
    EXPECT_EQ(modeOf(target), c.mode) << "umask " << std::oct << c.umask;
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"file"});
  }
}

TEST(WriteFileAtomic, ReplacesAnExistingFileAndCreatesMissingFolders) {
  test::TempDir dir;
  // Fixes the mode of the folders made on the way: 0777 without 022 is the 0755 expected below.
  ScopedUmask mask(022);
  const auto target = dir / "a/b/settings.json";
  ASSERT_TRUE(writeFileAtomic(target, "first", 0644));
  // Other content and another mode, so the checks below show that neither is carried over from the
  // first write.
  ASSERT_TRUE(writeFileAtomic(target, "second, longer", 0600));
  EXPECT_EQ(test::readFile(target), "second, longer");
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(modeOf(dir / "a"), 0755u);
  EXPECT_EQ(modeOf(dir / "a/b"), 0755u);
  EXPECT_EQ(entriesOf(dir / "a/b"), std::vector<std::string>{"settings.json"});
}

TEST(WriteFileAtomic, FailedStepsLeaveTargetAndNoTemporaryFile) {
  struct Case {
    const char* name;
    std::string target;  // relative to the folder
    const char* expectedInError;
  };
  const Case cases[] = {
      // rename fails: a folder stands where the file should go
      {"target is a folder", "taken", "rename"},
      // the folder cannot be created: a file stands in the way
      {"parent is a file", "plain/file", "create folder"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    fs::create_directory(dir / "taken");
    dir.write("taken/keep", "kept");
    dir.write("plain", "not a folder");
    // Taken after the obstacles are in place, so any temporary file left by the failed write makes
    // the later listing differ.
    const auto before = entriesOf(dir.path());

    auto written = writeFileAtomic(dir / c.target, "new content", 0644);
    ASSERT_FALSE(written) << c.name;
    EXPECT_NE(written.error().text().find(c.expectedInError), std::string::npos)
        << c.name << ": " << written.error().text();
    EXPECT_EQ(entriesOf(dir.path()), before) << c.name;
    EXPECT_EQ(test::readFile(dir / "taken/keep"), "kept");
    EXPECT_EQ(test::readFile(dir / "plain"), "not a folder");
  }
}

// A write that fails half-way (here: the file size limit) removes its
// temporary file and leaves the old content. Runs in a child because the limit
// is process-wide.
TEST(WriteFileAtomic, FailedWriteRemovesTemporaryFileAndKeepsOldContent) {
  test::TempDir dir;
  const auto target = dir.write("data", "old content");
  // The child reports through its exit code, with a separate number for each check, so a failing
  // run tells which step went wrong.
  const int code = test::runInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit returns an error instead of ending the
    // process. 100000 bytes against a limit of 4096 means that the first part fits and the failure
    // comes midway.
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    auto written = writeFileAtomic(target, std::string(100000, 'x'), 0644);
    if (written) return 11;
    if (written.error().text().find("write") == std::string::npos) return 12;
    if (test::readFile(target) != "old content") return 13;
    if (entriesOf(dir.path()) != std::vector<std::string>{"data"}) return 14;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// A writer killed at any moment leaves either the complete old or the complete
// new content, and at most one stray temporary file.
TEST(WriteFileAtomic, KilledWriterNeverLeavesATornFile) {
  test::TempDir dir;
  const auto target = dir / "data.bin";
  // Different letters and different lengths (262144 and 327680 bytes), so a cut or mixed file
  // equals neither of them.
  const std::string contentA(256 * 1024, 'a');
  const std::string contentB(320 * 1024, 'b');
  ASSERT_TRUE(writeFileAtomic(target, contentA, 0644));
  // A fixed seed gives the same sequence of step counts in each run.
  std::mt19937 random(20240501);

  for (int round = 0; round < 60; ++round) {
    // Let the writer complete a few replacements, then kill it in the next one.
    const auto failure = test::killDuringStep(
        [&] {
          // Each new writer counts from 0: its first write is contentB, its second contentA, and
          // so on. Neighbouring writes thus always differ, and a kill falls between two
          // distinguishable contents.
          return [&, i = 0u]() mutable {
            return writeFileAtomic(target, i++ % 2 ? contentA : contentB, 0644).has_value();
          };
        },
        static_cast<int>(random() % 3), 0);
    ASSERT_EQ(failure, "") << "round " << round;

    const std::string content = test::readFile(target);
    ASSERT_TRUE(content == contentA || content == contentB)
        << "torn file in round " << round << ": " << content.size() << " bytes";
    // The folder is shared by the rounds, so strays are counted and removed here; left in place,
    // they would be counted again in the next round.
    int strays = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename();
      if (name == "data.bin") continue;
      ASSERT_TRUE(name.starts_with(".tmp-")) << name;
      ++strays;
      fs::remove(entry.path());
    }
    EXPECT_LE(strays, 1) << "round " << round;
  }
}

TEST(WriteFilesAtomic, WritesEveryFileWithItsModeAndNoTemporaryFile) {
  test::TempDir dir;
  // An existing target next to a new one and one in a missing folder: a single call has to handle
  // the three situations.
  dir.write("b", "old");
  const FileContent files[] = {
      {dir / "a", "first", 0644}, {dir / "b", "second", 0600}, {dir / "sub/c", "third", 0640}};
  auto written = writeFilesAtomic(files);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a", "b", "sub"}));
  EXPECT_EQ(entriesOf(dir / "sub"), std::vector<std::string>{"c"});
  EXPECT_EQ(test::readFile(dir / "a"), "first");
  EXPECT_EQ(test::readFile(dir / "b"), "second");
  EXPECT_EQ(test::readFile(dir / "sub/c"), "third");
  EXPECT_EQ(modeOf(dir / "a"), 0644u);
  EXPECT_EQ(modeOf(dir / "b"), 0600u);
  EXPECT_EQ(modeOf(dir / "sub/c"), 0640u);
  // An empty list is a success, not an error.
  EXPECT_TRUE(writeFilesAtomic({}));
}

// A failure while the files are written leaves every target as it was; a
// failed rename keeps the files before it. Never a temporary file left.
TEST(WriteFilesAtomic, FailuresLeaveTheTargetsAfterThemUntouched) {
  struct Case {
    const char* name;
    std::string second;  // the second file's target, relative to the folder
    const char* expectedInError;
    bool firstWritten;
  };
  // A missing folder is noticed before any rename, so even the first file keeps its old content. A
  // folder in the target's place is noticed only at the rename of the second file, when the first
  // has already been replaced. The third stays old in both cases.
  const Case cases[] = {
      {"second folder cannot be made", "plain/file", "create folder", false},
      {"second target is a folder", "taken", "rename", true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    dir.write("first", "old first");
    dir.write("third", "old third");
    dir.write("plain", "not a folder");
    fs::create_directory(dir / "taken");
    const FileContent files[] = {{dir / "first", "new first", 0644},
                                 {dir / c.second, "new second", 0644},
                                 {dir / "third", "new third", 0644}};
    auto written = writeFilesAtomic(files);
    ASSERT_FALSE(written) << c.name;
    EXPECT_NE(written.error().text().find(c.expectedInError), std::string::npos)
        << c.name << ": " << written.error().text();
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"first", "plain", "taken", "third"}))
        << c.name;
    EXPECT_EQ(test::readFile(dir / "first"), c.firstWritten ? "new first" : "old first") << c.name;
    EXPECT_EQ(test::readFile(dir / "third"), "old third") << c.name;
    EXPECT_EQ(test::readFile(dir / "plain"), "not a folder") << c.name;
  }
}

TEST(WriteFileKeepingBackup, KeepsThePreviousContentAsBak) {
  test::TempDir dir;
  const auto target = dir / "config.yaml";
  const auto backup = dir / "config.yaml.bak";

  ASSERT_TRUE(writeFileKeepingBackup(target, "one", 0600));
  EXPECT_EQ(test::readFile(target), "one");
  EXPECT_FALSE(fs::exists(backup)) << "no previous file, no backup";

  // Two more writes show that the backup moves along: after "two" it holds "one", after "three" it
  // holds "two". It is the content just before the last write, not the oldest one.
  ASSERT_TRUE(writeFileKeepingBackup(target, "two", 0600));
  ASSERT_TRUE(writeFileKeepingBackup(target, "three", 0600));
  EXPECT_EQ(test::readFile(target), "three");
  EXPECT_EQ(test::readFile(backup), "two");
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(modeOf(backup), 0600u);
}

TEST(WriteFileKeepingBackup, RefusesWhenThePreviousContentCannotBeRead) {
  test::TempDir dir;
  fs::create_directory(dir / "profile.yaml");  // exists, but is no readable file
  // Going on without the old content would lose it, so the call fails and leaves neither a backup
  // nor a changed target.
  EXPECT_FALSE(writeFileKeepingBackup(dir / "profile.yaml", "new", 0644));
  EXPECT_TRUE(fs::is_directory(dir / "profile.yaml"));
  EXPECT_FALSE(fs::exists(dir / "profile.yaml.bak"));
}

}  // namespace
}  // namespace korvel
