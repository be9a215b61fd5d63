// The profile files as the page's file choices list them.
#include "profile/profile_entries.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "program_folder.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ProgramFolder;

// Both listings put a.yaml before B.yaml, ignoring case, and leave out notes.txt. They differ only
// in broken.yaml, which has no readable device name and so shows its file name instead.
TEST(ListProfiles, LoadableOnesOrEveryFileWithBrokenOnesNamedByTheirFile) {
  ProgramFolder home;
  const fs::path dev = home / "devices";
  home.write("devices/B.yaml", "device:\n  name: Bench B\n");
  home.write("devices/a.yaml", "device:\n  name: Bench A\n");
  home.write("devices/broken.yaml", "device: [name: x\n");
  home.write("devices/notes.txt", "device:\n  name: Notes\n");

  // Comparing the JSON form also fixes the keys file, name and path. Parentheses are used because
  // braces may wrap the list in one more array.
  const auto rows = [](const std::vector<ProfileEntry>& entries) {
    return nlohmann::json(entries);
  };
  const nlohmann::json a = {
      {"file", "a.yaml"}, {"name", "Bench A"}, {"path", (dev / "a.yaml").string()}};
  const nlohmann::json b = {
      {"file", "B.yaml"}, {"name", "Bench B"}, {"path", (dev / "B.yaml").string()}};
  const nlohmann::json broken = {
      {"file", "broken.yaml"}, {"name", "broken.yaml"}, {"path", (dev / "broken.yaml").string()}};
  EXPECT_EQ(rows(listProfiles(ProfileListing::Loadable)), nlohmann::json::array({a, b}));
  EXPECT_EQ(rows(listProfiles(ProfileListing::All)), nlohmann::json::array({a, b, broken}));
}

}  // namespace
}  // namespace korvel
