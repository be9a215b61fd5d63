// Where the program's files lie, and how a profile setting names a file.
#include <gtest/gtest.h>

#include "profile/profile_paths.hpp"
#include "program_folder.hpp"
#include "record/data_store.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ProgramFolder;

TEST(ProgramFiles, LieInTheProgramFolder) {
  ProgramFolder home;
  // An empty path stays empty instead of becoming the program folder, so a caller can still see
  // that nothing was set. Absolute paths pass through, relative ones are joined to the folder.
  EXPECT_EQ(resolvePath(""), fs::path());
  EXPECT_EQ(resolvePath("/var/lab/run.csv"), fs::path("/var/lab/run.csv"));
  EXPECT_EQ(resolvePath("logfiles"), home / "logfiles");
  EXPECT_EQ(resolvePath("SCPI_sequences/a.scpi"), home / "SCPI_sequences/a.scpi");
  EXPECT_EQ(deviceDir(), home / "devices");
  // Demo data goes to a file of its own and does not mix with real measurements.
  EXPECT_EQ(dbPath(false), home / "scpi_data.db");
  EXPECT_EQ(dbPath(true), home / "scpi_data_demo.db");
}

TEST(ProfilePath, BareNamesLieInDevicesOtherPathsUnderTheProgramFolder) {
  ProgramFolder home;
  const struct {
    std::string setting;
    fs::path want;
  } cases[] = {
      {"SCPI_HMP4040.yaml", home / "devices/SCPI_HMP4040.yaml"},
      {"  my psu.yaml \t", home / "devices/my psu.yaml"},
      {"auto.yaml", home / "devices/auto.yaml"},
      {"device/x.yaml", home / "devices/x.yaml"},
      {"DEVICE\\x.yaml", home / "devices/x.yaml"},
      {"Device/sub/x.yml", home / "devices/sub/x.yml"},
      {"devices/x.yaml", home / "devices/x.yaml"},
      {"devices2/x.yaml", home / "devices2/x.yaml"},
      {"mydevice/x.yaml", home / "mydevice/x.yaml"},
      {"lab\\bench 2\\x.yaml", home / "lab/bench 2/x.yaml"},
      {"\\lab\\x.yaml", home / "lab/x.yaml"},
      {"lab/../x.yaml", home / "x.yaml"},
      {"/opt/lab/x.yaml", "/opt/lab/x.yaml"},
      {"/opt/lab/./old/../x.yaml", "/opt/lab/x.yaml"},
  };
  // A first folder called device, in any case, is read as devices, but only as a whole name:
  // devices2 and mydevice are left alone. Backslashes count as separators, and a leading one does
  // not make the path absolute, so \lab\x.yaml ends up under the program folder. Dots are resolved
  // in absolute paths too.
  for (const auto& c : cases) EXPECT_EQ(profilePath(c.setting), c.want) << c.setting;
}

TEST(ProfilePath, RelativeSettingsMayClimbOutOfTheProgramFolder) {
  ProgramFolder home;
  const fs::path up = home.path().parent_path();
  const struct {
    std::string setting;
    fs::path want;
  } cases[] = {
      {"../shared/lab.yaml", up / "shared/lab.yaml"},
      {"..\\shared\\lab.yaml", up / "shared/lab.yaml"},
      {"device/../../x.yaml", up / "x.yaml"},
      {"a/b/../../../etc/x.yaml", up / "etc/x.yaml"},
      {" .. ", home.path()},  // a bare name lies in devices, this one is its parent
  };
  // The climb is counted after the folder has been put in front: device/../../x.yaml becomes
  // devices/../../x.yaml inside the program folder, where the first step up leaves devices and the
  // second leaves the program folder.
  for (const auto& c : cases) EXPECT_EQ(profilePath(c.setting), c.want) << c.setting;
}

// A bare name is looked up in devices, so it may stand for a file directly in there and no other.
// Shortening devices/sub/x.yaml to x.yaml would lead back to devices/x.yaml, a different file;
// such paths are kept in full. The comparison is made after resolving dots, and it respects case.
TEST(ProfileSetting, IsTheBareNameOnlyForFilesDirectlyInDevices) {
  ProgramFolder home;
  const std::string outside = (home / "devices/sub/x.yaml").string();
  const struct {
    fs::path chosen;
    std::string want;
  } cases[] = {
      {home / "devices/x.yaml", "x.yaml"},
      {home / "devices/./x.yaml", "x.yaml"},
      {home / "lab/../devices/x.yaml", "x.yaml"},
      {home / "devices/sub/x.yaml", outside},
      {home / "Devices/x.yaml", (home / "Devices/x.yaml").string()},  // another folder here
      {home / "x.yaml", (home / "x.yaml").string()},
      {"/opt/lab/../x.yaml", "/opt/x.yaml"},
  };
  for (const auto& c : cases) {
    const std::string setting = profileSetting(c.chosen);
    EXPECT_EQ(setting, c.want) << c.chosen;
    // The setting leads back to the chosen file.
    EXPECT_EQ(profilePath(setting), c.chosen.lexically_normal()) << setting;
  }
}

}  // namespace
}  // namespace korvel
