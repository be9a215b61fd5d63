// Seeding the setup folder with the shipped examples, the ledger of offered
// files, and the examples themselves checked against the shipped devices.
#include "setup/setup_seed.hpp"

#include <gtest/gtest.h>

#include "platform/embedded.hpp"
#include "profile/profile_files.hpp"
#include "profile/program_folder.hpp"
#include "setup/setup_check.hpp"
#include "support/program_folder.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::readFile;

// The ledger tests compare the whole file, so this text must match byte for byte what ensureSetups
// writes at the top, including the final line break.
const std::string kHeader =
    "# Von KORVEL schon angebotene Beispielprofile. Eine hier\n"
    "# aufgeführte Datei wird nicht erneut angelegt, wenn sie fehlt.\n";

// Cuts the folder prefix off each embedded key, so “profiles/Beispiel_DDR4-Board.yaml” becomes
// “Beispiel_DDR4-Board.yaml”. The order of embedded::list is kept; the first-start test expects
// ensureSetups to report its files in that order.
std::vector<std::string> shippedNames() {
  std::vector<std::string> names;
  for (std::string_view key : embedded::list("profiles/"))
    names.emplace_back(key.substr(std::string_view("profiles/").size()));
  return names;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for non-ASCII bytes.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Builds the expected ledger: the header, then one lower-case name per line. Lowering has to come
// before sorting, since upper-case letters sort first in byte order and “SRAM_…” would otherwise
// land ahead of “beispiel_…”. The list is taken by value, so the caller's names keep their case.
std::string ledgerOf(std::vector<std::string> names) {
  for (auto& n : names) n = lower(n);
  std::sort(names.begin(), names.end());
  std::string out = kHeader;
  for (const auto& n : names) out += n + "\n";
  return out;
}

TEST(EnsureSetups, FirstStartWritesEveryShippedSetupAndTheLedger) {
  test::ProgramFolder home;
  const std::vector<std::string> shipped = shippedNames();
  // Adding or removing a shipped example means changing this number, the 9 in the next test and
  // the 10s in the start-up test of the setup service.
  ASSERT_EQ(shipped.size(), 10u);

  const SeedResult seeded = ensureSetups();
  ASSERT_FALSE(seeded.error) << seeded.error->text();
  EXPECT_EQ(seeded.created, shipped);
  EXPECT_EQ(setupDir(), home.path() / "profiles");
  for (const auto& name : shipped) {
    EXPECT_EQ(readFile(setupDir() / name), *embedded::find("profiles/" + name)) << name;
    EXPECT_EQ(modeOf(setupDir() / name), 0644u) << name;
  }
  EXPECT_EQ(readFile(setupDir() / ".mitgeliefert"), ledgerOf(shipped));
}

TEST(EnsureSetups, FilesAreOfferedOnceAndNeverOverwritten) {
  test::ProgramFolder home;
  const fs::path dir = home.path() / "profiles";
  // The user had a file of that name before the first start.
  home.write("profiles/Beispiel_DDR4-Board.yaml", "name: mine\n");

  SeedResult first = ensureSetups();
  ASSERT_FALSE(first.error);
  // Ten are shipped and one name is already taken by the user's own file, which leaves nine to
  // create.
  EXPECT_EQ(first.created.size(), 9u);
  EXPECT_EQ(readFile(dir / "Beispiel_DDR4-Board.yaml"), "name: mine\n");

  // Deleted and edited examples stay as the user left them.
  fs::remove(dir / "SRAM_Renesas_71V416_3V3.yaml");
  home.write("profiles/SRAM_Alliance_AS6C4008_5V.yaml", "name: edited\n");
  const std::string ledger = readFile(dir / ".mitgeliefert");
  SeedResult second = ensureSetups();
  ASSERT_FALSE(second.error);
  EXPECT_TRUE(second.created.empty());
  EXPECT_FALSE(fs::exists(dir / "SRAM_Renesas_71V416_3V3.yaml"));
  EXPECT_EQ(readFile(dir / "SRAM_Alliance_AS6C4008_5V.yaml"), "name: edited\n");
  EXPECT_EQ(readFile(dir / ".mitgeliefert"), ledger);
}

TEST(EnsureSetups, AnOlderLedgerOffersOnlyTheNewFiles) {
  test::ProgramFolder home;
  const std::vector<std::string> shipped = shippedNames();
  // Written by hand or an older version: any case, comments, blank lines,
  // a name no longer shipped.
  home.write("profiles/.mitgeliefert",
             "# offered\n\n  SRAM_ALLIANCE_AS6C4008_5V.YAML  \nretired.yaml\n"
             "beispiel_ddr4-board.yaml\n");
  const SeedResult seeded = ensureSetups();
  ASSERT_FALSE(seeded.error);
  // Two of the listed names match shipped files despite their case and the surrounding spaces, so
  // 10 - 2 = 8 files are created. The retired name does not lower the count.
  EXPECT_EQ(seeded.created.size(), shipped.size() - 2);
  EXPECT_FALSE(fs::exists(setupDir() / "Beispiel_DDR4-Board.yaml"));
  EXPECT_FALSE(fs::exists(setupDir() / "SRAM_Alliance_AS6C4008_5V.yaml"));
  // The ledger is rewritten in normal form: the standard header instead of the old comment, then
  // lower-case names, sorted. The retired name stays, which makes eleven entries.
  std::vector<std::string> offered = shipped;
  offered.push_back("retired.yaml");
  EXPECT_EQ(readFile(setupDir() / ".mitgeliefert"), ledgerOf(offered));
}

TEST(EnsureSetups, FailuresEndTheSeedingWithTheError) {
  {
    test::ProgramFolder home;
    home.write("profiles", "a file where the folder belongs");
    const SeedResult seeded = ensureSetups();
    ASSERT_TRUE(seeded.error);
    EXPECT_NE(seeded.error->text().find("profiles"), std::string::npos);
    EXPECT_TRUE(seeded.created.empty());
  }
  {
    // A folder nobody may write to: nothing is created, the ledger is not
    // written, so the examples are offered again next time.
    test::ProgramFolder home;
    fs::create_directories(home.path() / "profiles");
    fs::permissions(home.path() / "profiles", static_cast<fs::perms>(0555));
    // Root ignores the permission bits, so the seeding runs in a child without root rights. Its
    // outcome comes back as text, hence the error state and the count packed into one string such
    // as “error 0”.
    const test::ChildResult child = test::runWithoutRoot([] {
      const SeedResult seeded = ensureSetups();
      return std::string(seeded.error ? "error" : "ok") + " " +
             std::to_string(seeded.created.size());
    });
    if (child.code == test::ChildResult::kCannotDropRoot) GTEST_SKIP() << "cannot drop root";
    EXPECT_EQ(child.out, "error 0");
    EXPECT_TRUE(fs::is_empty(home.path() / "profiles"));
  }
}

// EXPECT is used because ASSERT needs a function returning void. After a failed parse the caller
// gets a default configuration and the test goes on, already marked as failed.
SCPIConfig shippedDevice(std::string_view file) {
  auto parsed = ParseSCPIConfig(*shippedProfile(file), file);
  EXPECT_TRUE(parsed) << file;
  return parsed ? *parsed : SCPIConfig{};
}

TEST(ShippedSetups, AreValidForTheDevicesTheyAreWrittenFor) {
  const Translator tr = NewTranslator("en");
  const SCPIConfig hmp = shippedDevice("SCPI_HMP4040.yaml");
  const SCPIConfig keithley = shippedDevice("SCPI_KEITHLEY_2230G.yaml");
  for (const std::string& name : shippedNames()) {
    const std::string text(*embedded::find("profiles/" + name));
    const SetupCompilation onHmp =
        parseSetup(text, name, {hmp, hmp.Device.Channels, "HAMEG,HMP4040,1,1", tr});
    const SetupCheck& check = onHmp.Check;
    ASSERT_TRUE(onHmp.Setup) << name << ": " << check.firstError();
    EXPECT_TRUE(check.Warnings.empty()) << name << ": " << check.Warnings.front();
    EXPECT_TRUE(check.Unknown.empty()) << name;
    EXPECT_FALSE(check.Description.empty()) << name;
    EXPECT_TRUE(onHmp.Setup->Def.Mail.Recipients.empty()) << name;
    EXPECT_FALSE(onHmp.Setup->Def.Mail.Subject.empty()) << name;
    EXPECT_GT(onHmp.Setup->Def.Logging.Hours, 0) << name;
    EXPECT_FALSE(check.Summary.PowerOn.empty()) << name;
    EXPECT_FALSE(check.Summary.PowerOff.empty()) << name;

    // The three-channel supply without an OVP command takes all but the
    // four-rail board.
    const SetupCompilation onKeithley =
        parseSetup(text, name, {keithley, keithley.Device.Channels, "", tr});
    // Checks both directions: the DDR4 board must be refused here, and each other example must
    // compile.
    EXPECT_EQ(onKeithley.Setup.has_value(), name != "Beispiel_DDR4-Board.yaml")
        << name << ": " << onKeithley.Check.firstError();
  }

  const std::string ddr4(*embedded::find("profiles/Beispiel_DDR4-Board.yaml"));
  const SetupCompilation board =
      parseSetup(ddr4, "Beispiel_DDR4-Board.yaml", {hmp, 4, "HAMEG,HMP4040,1,1", tr});
  ASSERT_TRUE(board.Setup);
  EXPECT_EQ(board.Check.Summary.PowerOn,
            "VPP (CH1) → 20 ms → VDD (CH2) → VDDQ (CH3) → 10 ms → VREF (CH4)");
  EXPECT_EQ(board.Check.Summary.PowerOff,
            "VREF (CH4) → 10 ms → VDDQ (CH3) → VDD (CH2) → 20 ms → VPP (CH1)");
  // Keyed by channel number, with no entry for channel 1. The doubles are compared exactly, so a
  // change in how the levels are rounded shows up here.
  EXPECT_EQ(board.Setup->AutoOVP, (std::map<int, double>{{2, 1.4}, {3, 1.4}, {4, 0.7}}));
  EXPECT_EQ(board.Setup->Name, "DDR4-Board, nominal");
}

}  // namespace
}  // namespace korvel
