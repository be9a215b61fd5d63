// Choosing the profile: the explicit file of the setting, or the profile in
// the device folder whose idn_match accepts the instrument's *IDN? reply.
#include "profile/profile_detect.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/embedded.hpp"
#include "profile/profile_files.hpp"
#include "profile/profile_paths.hpp"
#include "program_folder.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ChildResult;
using test::ProgramFolder;
using test::readFile;
using test::runWithoutRoot;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Serves both ways of choosing: with an empty setting it leads to SCPI_HMP4040.yaml, while beside
// the setting SCPI_RIGOL_DP1116A.yaml it has no effect.
constexpr const char* kHmpIdn = "HAMEG,HMP4040,103781,HW50020001/SW2.51";

// The pattern goes between double quotes unescaped, so it must hold no quote or backslash, or the
// YAML would mean something else.
std::string profileMatching(const std::string& name, const std::string& pattern) {
  return "device:\n  name: " + name + "\n  idn_match: \"" + pattern + "\"\n";
}

// If the built-in file is absent, the substitute text makes the comparison fail with a readable
// message, where reading an empty optional would be undefined.
std::string generic() {
  return std::string(embedded::find("devices/config_scpi.yaml").value_or("(not built in)"));
}

// Keeps the order of the profiles, so a comparison with ElementsAre checks the sorting as well as
// the selection.
std::vector<std::string> sources(const std::vector<SCPIConfig>& profiles) {
  std::vector<std::string> out;
  for (const auto& p : profiles) out.push_back(p.Source);
  return out;
}

// By plain byte order B.yaml would come before a.yaml; the expected a, B, c therefore shows that
// case is ignored. The order matters because detection takes the first match.
TEST(ProfileCandidates, ProfileFilesInNameOrderWithoutRegardToCase) {
  ProgramFolder home;
  const fs::path dev = home / "devices";
  home.write("devices/B.yaml", profileMatching("B", "ACME"));
  home.write("devices/a.yaml", profileMatching("a", "ACME"));
  home.write("devices/c.YML", profileMatching("c", "ACME"));
  home.write("devices/broken.yaml", "device: [name: x\n");
  // Not profile files, or not files at all: never loaded, never reported.
  home.write("devices/notes.txt", profileMatching("notes", "ACME"));
  home.write("devices/a.yaml.bak", profileMatching("backup", "ACME"));
  // Broken YAML on purpose: if this file were loaded, got.errors would hold a second entry.
  home.write("devices/README", "not yaml: [");
  // folder.yaml is a directory in spite of its ending, and inner.yaml shows that the search does
  // not go down into subfolders.
  home.write("devices/folder.yaml/inner.yaml", profileMatching("inner", "ACME"));
  fs::create_directory(dev / "empty.yml");

  const ProfileCandidates got = profileCandidates();
  EXPECT_THAT(
      sources(got.profiles),
      ElementsAre((dev / "a.yaml").string(), (dev / "B.yaml").string(), (dev / "c.YML").string()));
  ASSERT_EQ(got.errors.size(), 1u);
  // Only the path and the separator are compared, so the parser's own wording may change freely.
  EXPECT_THAT(got.errors[0], StartsWith((dev / "broken.yaml").string() + ": "));

  // Both a.yaml and B.yaml match; the broken file does not stop detection.
  const ResolvedProfile resolved = resolveProfile("auto", "ACME,PSU-9000,1,1.0");
  ASSERT_TRUE(resolved.profile.has_value()) << resolved.profile.error().text();
  EXPECT_EQ(resolved.profile->Device.Name, "a");
  EXPECT_TRUE(resolved.matched);
  // Load errors are passed on unchanged as warnings, even when a profile was found.
  EXPECT_EQ(resolved.warnings, got.errors);
}

// Written out in full, the aliases of the first file stand for 200 * 200 * 200 = 8,000,000 values,
// far above the limit of 200000 nodes, so the small file size alone does not get it through.
TEST(ProfileCandidates, AProfileBeyondTheLimitsIsReportedAndDetectionGoesOn) {
  ProgramFolder home;
  const fs::path dev = home / "devices";
  // Sorted first, and it would match: 200 status commands of 200 bits, each
  // with the same 200 values, written with aliases in 3 KB.
  std::string hostile = profileMatching("hostile", "ACME") + "x: &v {";
  // Gives "0: w, 1: w" and so on up to 199; the separator goes before every entry but the first.
  for (int i = 0; i < 200; ++i) hostile += (i ? ", " : "") + std::to_string(i) + ": w";
  // Each level refers to the one before by alias: y takes the 200 values of v, and z lists y 200
  // times. The status commands below then repeat z 200 times.
  hostile += "}\ny: &b {bit: 0, values: *v}\nz: &c {command: \"STAT?\", bits: [";
  for (int i = 0; i < 200; ++i) hostile += i ? ", *b" : "*b";
  hostile += "]}\nstatus_commands: [";
  for (int i = 0; i < 200; ++i) hostile += i ? ", *c" : "*c";
  home.write("devices/a.yaml", hostile + "]\n");
  // 2 << 20 is 2097152 characters, twice the limit of 1048576 bytes. They form one YAML comment,
  // so nothing but the size can be the reason for refusing the file.
  home.write("devices/b.yaml", "device:\n  name: large\n" + std::string(2 << 20, '#') + "\n");
  home.write("devices/c.yaml", profileMatching("fine", "ACME"));

  const ResolvedProfile got = resolveProfile("auto", "ACME,PSU-9000,1,1.0");
  ASSERT_TRUE(got.profile.has_value()) << got.profile.error().text();
  // The matching profile comes last in name order, so it is reached only if both failures before
  // it are passed over.
  EXPECT_EQ(got.profile->Device.Name, "fine");
  EXPECT_TRUE(got.matched);
  EXPECT_THAT(
      got.warnings,
      ElementsAre((dev / "a.yaml").string() +
                      ": document too large or too deeply aliased (more than 200000 nodes)",
                  (dev / "b.yaml").string() + ": file too large (more than 1048576 bytes)"));
}

// A missing folder counts as an empty one: no profiles, and no error to report.
TEST(ProfileCandidates, NoneWithoutADeviceFolder) {
  ProgramFolder home;
  const ProfileCandidates got = profileCandidates();
  EXPECT_TRUE(got.profiles.empty());
  EXPECT_TRUE(got.errors.empty());
}

TEST(ProfileCandidates, AnUnreadableProfileIsReportedAndSkipped) {
  ProgramFolder home;
  const fs::path locked = home.write("devices/a.yaml", profileMatching("locked", "ACME"));
  home.write("devices/b.yaml", profileMatching("readable", "ACME"));
  fs::permissions(locked, fs::perms::none);
  // Root can read a file whatever its mode, so the call has to run without root. The text that the
  // lambda returns comes back in run.out.
  const ChildResult run = runWithoutRoot([] {
    const ResolvedProfile r = resolveProfile("auto", "ACME,PSU");
    std::string out = r.profile ? r.profile->Device.Name : "error: " + r.profile.error().text();
    for (const auto& w : r.warnings) out += "\n" + w;
    return out;
  });
  // Tested before the code is required to be 0, so that a place where root cannot be given up
  // counts as skipped and not as failed.
  if (run.code == ChildResult::kCannotDropRoot) GTEST_SKIP() << "cannot give up root here";
  ASSERT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "readable\n" + locked.string() + ": Permission denied");
}

// A setting and a reply, and the profile file they lead to in a folder
// stocked with the shipped profiles (plus one profile of the user's in lab/).
struct ResolveCase {
  std::string setting;
  std::string reply;
  std::string wantFile;  // relative to the program folder
  // Also true for an explicit file that loads, although no reply was compared; false when
  // detection falls back to the generic profile.
  bool wantMatched;
  std::vector<std::string> wantWarnings;  // "<devices>" stands for the device folder
};

// A blank reply leads to the generic profile silently, while a reply that no pattern accepts leads
// there with a warning. The cases share one folder, and the one for auto.yaml leaves a new file in
// it, so the automatic cases are placed before it.
TEST(ResolveProfile, ChoosesByTheSettingThenByTheReply) {
  ProgramFolder home;
  ASSERT_TRUE(ensureDeviceProfiles().has_value());
  // Its pattern would accept kHmpIdn too, but lab/ lies outside the device folder, so only an
  // explicit setting can lead to it.
  home.write("lab/own.yaml", profileMatching("Own", "HAMEG"));
  // The reply follows in quotes with its special characters escaped: a tab in it is expected as a
  // backslash and a t.
  const std::string noMatch = "no profile in <devices> matches *IDN? ";
  const std::vector<ResolveCase> cases = {
      {"auto", "", "devices/config_scpi.yaml", false, {}},
      {" AUTO ", " \t ", "devices/config_scpi.yaml", false, {}},
      {"", kHmpIdn, "devices/SCPI_HMP4040.yaml", true, {}},
      {"auto",
       "Siglent Technologies,SPD3303X-E,SPD3XIDD4R5627,1.01.01.02.07R2,V3.0",
       "devices/SCPI_SIGLENT_SPD3303x.yaml",
       true,
       {}},
      {"auto",
       "ACME,PSU-1,0,1.0",
       "devices/config_scpi.yaml",
       false,
       {noMatch + "\"ACME,PSU-1,0,1.0\""}},
      {"auto",
       "ACME \"X\"\t1",
       "devices/config_scpi.yaml",
       false,
       {noMatch + "\"ACME \\\"X\\\"\\t1\""}},
      // An explicit setting is used whatever the instrument says.
      {"SCPI_RIGOL_DP1116A.yaml", kHmpIdn, "devices/SCPI_RIGOL_DP1116A.yaml", true, {}},
      {"auto.yaml", "", "devices/auto.yaml", true, {}},  // a file name, made from the generic one
      {"device\\SCPI_KEYSIGHT_DC.yaml", "", "devices/SCPI_KEYSIGHT_DC.yaml", true, {}},
      {"lab/own.yaml", "", "lab/own.yaml", true, {}},
      {(home / "lab/own.yaml").string(), "", "lab/own.yaml", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("setting \"" + c.setting + "\", reply \"" + c.reply + "\"");
    const ResolvedProfile got = resolveProfile(c.setting, c.reply);
    ASSERT_TRUE(got.profile.has_value()) << got.profile.error().text();
    EXPECT_EQ(got.profile->Source, (home / c.wantFile).string());
    EXPECT_EQ(got.matched, c.wantMatched);
    std::vector<std::string> want;
    // Takes a copy, since the cases are const and replace changes the string. The mark must occur
    // in each expected warning: otherwise find gives npos and replace throws.
    for (std::string w : c.wantWarnings)
      want.push_back(w.replace(w.find("<devices>"), 9, deviceDir().string()));
    EXPECT_EQ(got.warnings, want);
  }
}

TEST(ResolveProfile, AMissingProfileFileForDevicesIsMadeFromTheGenericOne) {
  // The spellings cover surrounding blanks, an upper-case ending, a backslash, and the folder name
  // device, which stands for devices.
  for (std::string setting : {"new.yaml", " New.YML ", "device\\made.yaml", "devices/made.yml"}) {
    SCOPED_TRACE(setting);
    ProgramFolder home;  // without a device folder: it is created on the way
    const ResolvedProfile got = resolveProfile(setting, kHmpIdn);
    ASSERT_TRUE(got.profile.has_value()) << got.profile.error().text();
    // The reply would match the HMP4040 profile, but a named file counts as the match by itself,
    // even when it has just been made.
    EXPECT_TRUE(got.matched);
    EXPECT_TRUE(got.warnings.empty());
    const fs::path made = profilePath(setting);
    // Checked apart from profilePath's full answer, so that a wrong folder there cannot pass
    // merely because resolveProfile uses the same one.
    EXPECT_EQ(made.parent_path(), home / "devices");
    EXPECT_EQ(got.profile->Source, made.string());
    EXPECT_EQ(got.profile->DisplayName(), "Generic SCPI");
    EXPECT_EQ(readFile(made), generic());
  }
}

// A copy of the generic profile is made only for a profile file name directly in the device
// folder. Each missing file here fails that in one way: another folder, a subfolder, the ending
// .txt, or a ".." that leads back out of devices.
TEST(ResolveProfile, OtherMissingOrBadExplicitFilesAreErrorsAndNothingIsWritten) {
  const struct {
    std::string setting;
    ErrorKind wantKind;
    std::string wantText;  // "<home>" stands for the program folder
  } cases[] = {
      {"lab/new.yaml", ErrorKind::NotFound, "<home>/lab/new.yaml: No such file or directory"},
      {"device/sub/new.yaml", ErrorKind::NotFound, "<home>/devices/sub/new.yaml: No such file"},
      {"new.txt", ErrorKind::NotFound, "<home>/devices/new.txt: No such file"},
      {"device/../config.yaml", ErrorKind::NotFound, "<home>/config.yaml: No such file"},
      {"broken.yaml", ErrorKind::Invalid, "<home>/devices/broken.yaml: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // A fresh folder for each case, so that a file written by one cannot show up in the listing of
    // the next.
    ProgramFolder home;
    home.write("devices/broken.yaml", "device: [name: x\n");
    const ResolvedProfile got = resolveProfile(c.setting, "");
    ASSERT_FALSE(got.profile.has_value());
    EXPECT_FALSE(got.matched);
    EXPECT_TRUE(got.warnings.empty());
    EXPECT_TRUE(got.profile.error().is(c.wantKind)) << got.profile.error().text();
    std::string want = c.wantText;
    // 6 is the length of "<home>".
    if (want.starts_with("<home>")) want.replace(0, 6, home.path().string());
    EXPECT_THAT(got.profile.error().text(), HasSubstr(want));
    // Only the broken profile is in the folder, untouched.
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(home.path())) files.push_back(e.path());
    // Directory order is unspecified in general, but here each folder holds a single entry and a
    // folder is listed before its contents, so the order is fixed.
    EXPECT_THAT(files, ElementsAre(home / "devices", home / "devices/broken.yaml"));
    EXPECT_EQ(readFile(home / "devices/broken.yaml"), "device: [name: x\n");
  }
}

TEST(ResolveProfile, ARelativeSettingMayNameAFileBesideTheProgramFolder) {
  test::TempDir root;
  // The program folder is nested one level down, so that "../" still ends inside the temporary
  // folder, where the test can see what was written.
  const fs::path home = root / "program";
  fs::create_directories(home);
  // Makes root/program the program folder, and has to stay in scope for all the resolveProfile
  // calls below.
  test::ScopedEnv homeEnv("KORVEL_HOME", home.string());
  root.write("shared/lab.yaml", profileMatching("Shared lab PSU", "ACME"));

  const ResolvedProfile got = resolveProfile("../shared/lab.yaml", "");
  ASSERT_TRUE(got.profile.has_value()) << got.profile.error().text();
  EXPECT_TRUE(got.matched);
  EXPECT_EQ(got.profile->DisplayName(), "Shared lab PSU");
  // The ".." is resolved away in Source: the path runs through root/shared and not through
  // program/../shared.
  EXPECT_EQ(got.profile->Source, (root / "shared/lab.yaml").string());

  // Missing there, even in a folder named devices: no generic copy is made,
  // since only the program's own devices folder gets one.
  for (std::string setting : {"../shared/new.yaml", "..\\devices\\new.yaml"}) {
    const ResolvedProfile missing = resolveProfile(setting, "");
    ASSERT_FALSE(missing.profile.has_value()) << setting;
    EXPECT_TRUE(missing.profile.error().is(ErrorKind::NotFound)) << setting;
  }
  EXPECT_FALSE(fs::exists(root / "shared/new.yaml"));
  EXPECT_FALSE(fs::exists(root / "devices"));
  EXPECT_FALSE(fs::exists(home / "devices"));
}

// Detection needs the generic profile as its fallback and does not create it, unlike a missing
// file named by the setting.
TEST(ResolveProfile, AutomaticDetectionWithoutTheGenericProfileIsAnError) {
  ProgramFolder home;
  home.write("devices/broken.yml", "[");
  const ResolvedProfile got = resolveProfile("auto", "ACME,PSU");
  ASSERT_FALSE(got.profile.has_value());
  EXPECT_TRUE(got.profile.error().is(ErrorKind::NotFound)) << got.profile.error().text();
  EXPECT_FALSE(got.matched);
  // The load error comes first, then the message that nothing matched; both are kept although the
  // result is an error. The size is asserted because the lines below index the list.
  ASSERT_EQ(got.warnings.size(), 2u);
  EXPECT_THAT(got.warnings[0], StartsWith((home / "devices/broken.yml").string() + ": "));
  EXPECT_EQ(got.warnings[1],
            "no profile in " + (home / "devices").string() + " matches *IDN? \"ACME,PSU\"");
}

}  // namespace
}  // namespace korvel
