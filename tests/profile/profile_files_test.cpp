// The device-profile folder: settings and file names, the shipped profiles it
// is stocked with, and the move from its old name.
#include "profile/profile_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/embedded.hpp"
#include "profile/profile_paths.hpp"
#include "program_folder.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ChildResult;
using test::modeOf;
using test::ProgramFolder;
using test::readFile;
using test::runWithoutRoot;
using ::testing::HasSubstr;

// A name that is not built in gives the substitute text, so the comparison with the written file
// fails visibly.
std::string shipped(const std::string& name) {
  return std::string(embedded::find("devices/" + name).value_or("(not built in)"));
}

TEST(ProfileSettingWords, AutoAndProfileFileNames) {
  // Blanks and tabs around the word are dropped and case is ignored; nothing at all also means
  // automatic.
  for (std::string_view s : {"", "   ", "auto", " AUTO ", "Auto\t"})
    EXPECT_TRUE(isAutoProfile(s)) << '"' << s << '"';
  // The whole word has to match: a blank inside it is not removed, and auto.yaml is a file name.
  for (std::string_view s : {"auto.yaml", "autox", "automatic", "a uto"})
    EXPECT_FALSE(isAutoProfile(s)) << s;

  for (std::string_view s : {"a.yaml", "A.YML", "x.Yaml", "my.psu.yml", "lab/x.yaml", "lab\\x.yml"})
    EXPECT_TRUE(isProfileFile(s)) << s;
  // Only the ending of the last path component counts, with either slash as separator, so
  // dir.yaml/file does not qualify. The bare word yaml has no dot and thus no ending.
  for (std::string_view s :
       {"x.yaml.bak", "x.txt", "yaml", "noext", "x.yamlx", "dir.yaml/file", "dir.yml\\file", ""})
    EXPECT_FALSE(isProfileFile(s)) << s;
}

TEST(ShippedProfile, FoundByTheBaseNameOfAnyPath) {
  // The folders are cut off at the last slash or backslash and need not exist, so a path from
  // another system finds the same bytes.
  for (std::string_view name : {"SCPI_HMP4040.yaml", "devices/SCPI_HMP4040.yaml",
                                "C:\\lab\\SCPI_HMP4040.yaml", "/opt/x/SCPI_HMP4040.yaml"}) {
    auto bytes = shippedProfile(name);
    ASSERT_TRUE(bytes.has_value()) << name;
    EXPECT_EQ(*bytes, shipped("SCPI_HMP4040.yaml")) << name;
  }
  // A trailing slash leaves an empty base name, and the lower-case spelling fails because this
  // lookup, unlike the test of the ending, respects case.
  for (std::string_view name : {"nope.yaml", "SCPI_HMP4040.yaml/", "scpi_hmp4040.yaml", ""}) {
    auto bytes = shippedProfile(name);
    ASSERT_FALSE(bytes.has_value()) << name;
    EXPECT_TRUE(bytes.error().is(ErrorKind::NotFound)) << name;
  }
}

TEST(EnsureDeviceProfiles, WritesMissingShippedProfilesAndNeverOverwrites) {
  ProgramFolder home;
  // In byte order, with the capital S before the small c, since the returned list is compared
  // element by element.
  const std::vector<std::string> all = {"SCPI_HMP4040.yaml",          "SCPI_KEITHLEY_2230G.yaml",
                                        "SCPI_KEYSIGHT_DC.yaml",      "SCPI_RIGOL_DP1116A.yaml",
                                        "SCPI_SIGLENT_SPD3303x.yaml", "config_scpi.yaml"};

  auto first = ensureDeviceProfiles();
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(*first, all);
  EXPECT_EQ(modeOf(home / "devices"), 0755u);
  for (const auto& name : all) {
    EXPECT_EQ(readFile(home / "devices" / name), shipped(name)) << name;
    EXPECT_EQ(modeOf(home / "devices" / name), 0644u) << name;
  }

  auto again = ensureDeviceProfiles();
  ASSERT_TRUE(again.has_value());
  // The result names only the files written by this call, so a second run with nothing missing
  // gives an empty list and not an error.
  EXPECT_EQ(*again, std::vector<std::string>{});

  // The user edits one profile and deletes another; only the deleted one comes back.
  home.write("devices/SCPI_HMP4040.yaml", "# my own HMP4040\n");
  // An empty file still exists and must stay empty; judging by content would wrongly fill it
  // again.
  home.write("devices/config_scpi.yaml", "");
  fs::remove(home / "devices/SCPI_RIGOL_DP1116A.yaml");
  auto restart = ensureDeviceProfiles();
  ASSERT_TRUE(restart.has_value());
  EXPECT_EQ(*restart, std::vector<std::string>{"SCPI_RIGOL_DP1116A.yaml"});
  EXPECT_EQ(readFile(home / "devices/SCPI_HMP4040.yaml"), "# my own HMP4040\n");
  EXPECT_EQ(readFile(home / "devices/config_scpi.yaml"), "");
  EXPECT_EQ(readFile(home / "devices/SCPI_RIGOL_DP1116A.yaml"), shipped("SCPI_RIGOL_DP1116A.yaml"));
}

TEST(EnsureDeviceProfiles, KeepsTheModeOfAnExistingFolder) {
  ProgramFolder home;
  fs::create_directory(home / "devices");
  // 0700 differs from the 0755 given to a new folder, so resetting the mode on every start would
  // be noticed here.
  fs::permissions(home / "devices", static_cast<fs::perms>(0700));
  ASSERT_TRUE(ensureDeviceProfiles().has_value());
  EXPECT_EQ(modeOf(home / "devices"), 0700u);
}

TEST(EnsureDeviceProfiles, ReportsAFolderThatCannotBeMade) {
  ProgramFolder home;
  // A plain file takes the name, so the folder cannot be created; the call must report that and
  // leave the file as it is.
  home.write("devices", "a file where the folder belongs");
  auto got = ensureDeviceProfiles();
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().text(), HasSubstr((home / "devices").string()));
  EXPECT_EQ(readFile(home / "devices"), "a file where the folder belongs");
}

TEST(EnsureDeviceProfiles, StopsAtTheFirstFileThatCannotBeWritten) {
  ProgramFolder home;
  fs::create_directory(home / "devices");
  // 0555 allows listing but not creating files. As the mode of an existing folder is kept, the
  // first write has to fail.
  fs::permissions(home / "devices", static_cast<fs::perms>(0555));
  const ChildResult run = runWithoutRoot([] {
    auto got = ensureDeviceProfiles();
    // On success the text carries a count instead of an error, so the check for "Permission
    // denied" below would fail.
    return got ? "written: " + std::to_string(got->size()) : got.error().text();
  });
  if (run.code == ChildResult::kCannotDropRoot) GTEST_SKIP() << "cannot give up root here";
  ASSERT_EQ(run.code, 0);
  EXPECT_THAT(run.out, HasSubstr("Permission denied"));
  // No partly written or temporary file may remain after the failure.
  EXPECT_TRUE(fs::is_empty(home / "devices"));
}

// How the program folder looks before and after the start-up migration.
struct MigrationCase {
  std::string name;
  std::function<void(const ProgramFolder&)> before;
  // False means that the folders were left alone, which is still a success; an error is kept for a
  // rename that was tried and failed.
  bool wantDone;
  std::function<void(const ProgramFolder&)> check;
};

TEST(MigrateDeviceDir, RenamesOnlyALoneOldFolder) {
  const std::vector<MigrationCase> cases = {
      {"only device", [](const ProgramFolder& h) { h.write("device/mine.yaml", "mine"); }, true,
       [](const ProgramFolder& h) {
         EXPECT_EQ(readFile(h / "devices/mine.yaml"), "mine");
         EXPECT_FALSE(fs::exists(h / "device"));
       }},
      {"both",
       [](const ProgramFolder& h) {
         h.write("device/old.yaml", "old");
         h.write("devices/new.yaml", "new");
       },
       false,
       [](const ProgramFolder& h) {
         EXPECT_EQ(readFile(h / "device/old.yaml"), "old");
         EXPECT_EQ(readFile(h / "devices/new.yaml"), "new");
         EXPECT_FALSE(fs::exists(h / "devices/old.yaml"));
       }},
      {"device and a dangling link named devices",
       [](const ProgramFolder& h) {
         h.write("device/old.yaml", "old");
         // The target does not exist, so fs::exists, which follows links, says false for devices.
         // The case passes only if the link itself counts as taking the name.
         fs::create_symlink(h / "gone", h / "devices");
       },
       false,
       [](const ProgramFolder& h) {
         EXPECT_EQ(readFile(h / "device/old.yaml"), "old");
         EXPECT_TRUE(fs::is_symlink(h / "devices"));
       }},
      {"device is a file", [](const ProgramFolder& h) { h.write("device", "not a folder"); }, false,
       [](const ProgramFolder& h) {
         EXPECT_EQ(readFile(h / "device"), "not a folder");
         EXPECT_FALSE(fs::exists(h / "devices"));
       }},
      {"only devices", [](const ProgramFolder& h) { h.write("devices/new.yaml", "new"); }, false,
       [](const ProgramFolder& h) { EXPECT_EQ(readFile(h / "devices/new.yaml"), "new"); }},
      {"neither", [](const ProgramFolder&) {}, false,
       [](const ProgramFolder& h) { EXPECT_FALSE(fs::exists(h / "devices")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, as the cases need different starting folders and a rename would
    // carry over.
    ProgramFolder home;
    c.before(home);
    auto done = migrateDeviceDir();
    ASSERT_TRUE(done.has_value()) << done.error().text();
    EXPECT_EQ(*done, c.wantDone);
    c.check(home);
  }
}

TEST(MigrateDeviceDir, ReportsAFailedRename) {
  ProgramFolder home;
  home.write("device/mine.yaml", "mine");
  // Renaming an entry needs write permission on the folder that holds it, so the program folder is
  // locked and not device itself.
  fs::permissions(home.path(), static_cast<fs::perms>(0555));
  const ChildResult run = runWithoutRoot([] {
    auto done = migrateDeviceDir();
    return done ? std::string(*done ? "renamed" : "left alone") : done.error().text();
  });
  // Restored before the skip and the assertions, which can leave the test early; a locked folder
  // could then not be cleaned up.
  fs::permissions(home.path(), static_cast<fs::perms>(0755));
  if (run.code == ChildResult::kCannotDropRoot) GTEST_SKIP() << "cannot give up root here";
  ASSERT_EQ(run.code, 0);
  EXPECT_THAT(run.out, HasSubstr("rename " + (home / "device").string()));
  EXPECT_THAT(run.out, HasSubstr("Permission denied"));
  EXPECT_EQ(readFile(home / "device/mine.yaml"), "mine");
}

}  // namespace
}  // namespace korvel
