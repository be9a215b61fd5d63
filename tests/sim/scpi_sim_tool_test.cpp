// The built scpi-sim as the program meets it over TCP: the program's own
// detection picks each shipped profile from the identity the tool answers
// with by default, and a profile command the simulated instrument does not
// know times out as it would on the real one.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/embedded.hpp"
#include "profile/profile_detect.hpp"
#include "profile/profile_files.hpp"
#include "session/power_supply.hpp"
#include "sim/strict_dialects.hpp"
#include "support/program_folder.hpp"
#include "support/scpi_sim_process.hpp"

namespace korvel {
namespace {

const char* const kScpiSim = KORVEL_BINARY_DIR "/tools/scpi-sim";

TEST(ScpiSimTool, DetectionPicksEachShippedProfileFromTheDefaultIdentity) {
  test::ProgramFolder folder;
  ASSERT_TRUE(ensureDeviceProfiles().has_value());
  const auto shipped = embedded::list("devices/");
  ASSERT_EQ(shipped.size(), sim::strict::dialects().size());
  for (std::string_view key : shipped) {
    const std::string name(key.substr(std::string_view("devices/").size()));
    SCOPED_TRACE(name);
    test::ScpiSimProcess sim(kScpiSim, name);
    session::PowerSupply ps;
    ASSERT_TRUE(ps.ConnectEthernet("127.0.0.1", sim.port()).has_value());
    auto idn = ps.QueryE("*IDN?");
    ASSERT_TRUE(idn.has_value()) << idn.error().text();

    const ResolvedProfile r = resolveProfile("auto", *idn);
    ASSERT_TRUE(r.profile.has_value()) << r.profile.error().text();
    EXPECT_EQ(std::filesystem::path(r.profile->Source).filename().string(), name) << *idn;
    // The generic profile is what no other profile claims.
    EXPECT_EQ(r.matched, name != "config_scpi.yaml") << *idn;
  }
}

TEST(ScpiSimTool, AProfileCommandTheInstrumentLacksTimesOut) {
  test::ProgramFolder folder;
  const std::string hmp(*embedded::find("devices/SCPI_HMP4040.yaml"));
  const std::string edited = hmp.substr(0, hmp.find("read_voltage:")) +
                             "read_voltage: \"MEASure:VOLTage:DCX?\"\n" +
                             hmp.substr(hmp.find('\n', hmp.find("read_voltage:")) + 1);
  const auto file = folder.write("lab_hmp.yaml", edited);
  test::ScpiSimProcess sim(kScpiSim, file.string());

  session::PowerSupply ps;
  ASSERT_TRUE(ps.ConnectEthernet("127.0.0.1", sim.port()).has_value());
  ps.SetReadTimeout(300);
  auto reading = ps.QueryE("MEASure:VOLTage:DCX?");
  ASSERT_FALSE(reading.has_value()) << *reading;
  EXPECT_TRUE(reading.error().is(ErrorKind::Timeout)) << reading.error().text();
  ps.SetReadTimeout(2000);
  EXPECT_EQ(ps.QueryE("SYSTem:ERRor?").value_or("none"), "-113,\"Undefined header\"");
  EXPECT_NEAR(std::stod(ps.QueryE("MEASure:VOLTage:DC?").value_or("0")), 5.0, 0.05);
}

}  // namespace
}  // namespace korvel
