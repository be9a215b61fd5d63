#include "platform/program_dir.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

TEST(ExeDir, IsTheExecutablesFolderUnlessKorvelHomeIsSet) {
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
    EXPECT_EQ(exeDir(), fs::path("/some/where/else"));
  }
}

}  // namespace
}  // namespace korvel
