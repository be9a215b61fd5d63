/*
 * Tests where the program looks for itself and where it keeps its files, by changing KORVEL_HOME,
 * XDG_DATA_HOME and HOME for the length of a scope and by passing in different executable folders.
 */
#include "platform/program_dir.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

TEST(ExeDir, IsTheExecutablesFolderUnlessKorvelHomeIsSet) {
  // Both sides go through canonical(), so a symbolic link in the build path does not make equal
  // folders look different.
  const fs::path testBinaryDir = fs::canonical(fs::path(KORVEL_BINARY_DIR) / "tests/platform");
  {
    test::ScopedEnv home("KORVEL_HOME", std::nullopt);
    EXPECT_EQ(fs::canonical(exeDir()), testBinaryDir);
  }
  {
    test::ScopedEnv home("KORVEL_HOME", "");
    EXPECT_EQ(fs::canonical(exeDir()), testBinaryDir) << "an empty value does not count";
  }
  {
    test::ScopedEnv home("KORVEL_HOME", "/some/where/else");
    // Compared without canonical(), which throws for a path that does not exist; the value is thus
    // taken over without a check.
    EXPECT_EQ(exeDir(), fs::path("/some/where/else"));
  }
}

TEST(ProgramFolder, AnInstalledProgramKeepsItsFilesInTheUsersDataFolder) {
  test::ScopedEnv data("XDG_DATA_HOME", "/home/u/.data");
  test::ScopedEnv home("HOME", "/home/u");
  const fs::path installed = "/home/u/.data/korvel";
  struct Case {
    fs::path exeFolder;
    fs::path expected;
  };
  const fs::path here = fs::path(KORVEL_BINARY_DIR);
  const Case cases[] = {
      {"/usr/bin", installed},
      {"/usr/local/bin", installed},
      {"/tmp/unpacked/usr/bin", installed},  // a package unpacked for a look
      {"/nonexistent/folder", installed},    // cannot be written
      {here, here},                          // a build or a portable copy
  };
  for (const auto& c : cases) EXPECT_EQ(programFolderFor(c.exeFolder), c.expected) << c.exeFolder;

  // Covers the value set at the top of the test; the scopes end in reverse order, so each restores
  // what it found.
  test::ScopedEnv unset("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(programFolderFor("/usr/bin"), fs::path("/home/u/.local/share/korvel"));
  test::ScopedEnv relative("XDG_DATA_HOME", "relative/path");
  EXPECT_EQ(programFolderFor("/usr/bin"), fs::path("/home/u/.local/share/korvel"))
      << "a relative XDG_DATA_HOME is ignored";
}

}  // namespace
}  // namespace korvel
