/*
 * Checks how the debug mode is remembered between runs and reported as JSON. Writing stores the
 * flag in a small file and reading takes it back, with any doubt about the content read as off.
 */
#include "diag/debug_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace korvel::diag {
namespace {

// Damaged JSON, another type and a missing file all give false and throw nothing, so a broken file
// can't stop a start.
TEST(DebugStateFile, ReadsOnlyATrueEnabledMemberAsOn) {
  struct Case {
    const char* content;  // nullptr: no file
    bool enabled;
  };
  const Case cases[] = {
      {nullptr, false},
      {R"({"enabled": true})", true},
      {R"({"enabled": false})", false},
      {R"({"enabled": "yes"})", false},
      {R"({"enabled": 1})", false},
      {R"([true])", false},
      {R"({"enabled": tru)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, or the first one would not find the file missing.
    test::TempDir dir;
    const auto file = dir / "debug_state.json";
    if (c.content) dir.write("debug_state.json", c.content);
    EXPECT_EQ(readDebugEnabled(file), c.enabled) << (c.content ? c.content : "(missing)");
  }
}

TEST(DebugStateFile, WriteReplacesTheFileAndReadsBack) {
  test::TempDir dir;
  // The extra member must be gone after the write: the file is replaced, not merged.
  const auto file = dir.write("debug_state.json", R"({"enabled": false, "other": 1})");
  ASSERT_TRUE(writeDebugEnabled(file, true));
  EXPECT_EQ(nlohmann::json::parse(test::readFile(file)), nlohmann::json({{"enabled", true}}));
  EXPECT_TRUE(readDebugEnabled(file));
  ASSERT_TRUE(writeDebugEnabled(file, false));
  EXPECT_FALSE(readDebugEnabled(file));

  // A folder in the way of the file: an error, no crash.
  dir.write("blocked/debug_state.json/x", "");
  EXPECT_FALSE(writeDebugEnabled(dir / "blocked" / "debug_state.json", true));
}

TEST(DebugStateFile, StateRecordLeavesAnEmptyErrorOut) {
  DebugState state{true, "/p/logfiles/debug_x.log", "/p/logfiles", ""};
  EXPECT_EQ(nlohmann::json(state),
            nlohmann::json::parse(
                R"({"enabled":true,"file":"/p/logfiles/debug_x.log","dir":"/p/logfiles"})"));
  // With a reason present the error member appears; above, an empty one is left out.
  state = DebugState{false, "", "/p/logfiles", "create folder /p/logfiles: Permission denied"};
  EXPECT_EQ(nlohmann::json(state)["error"], "create folder /p/logfiles: Permission denied");
}

}  // namespace
}  // namespace korvel::diag
