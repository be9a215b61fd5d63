// The transport driving the simulated device, as demo mode does.
#include <gtest/gtest.h>

#include "session/power_supply.hpp"
#include "sim/sim_conn.hpp"
#include "sim_fixture.hpp"

namespace korvel::sim::test {
namespace {

std::shared_ptr<SimDevice> deviceFor(const std::string& file) {
  return std::make_shared<SimDevice>([p = shippedProfile(file)] { return p; }, [] { return 0; });
}

TEST(SimPowerSupply, QueriesAndSelectSequences) {
  auto dev = deviceFor("SCPI_HMP4040.yaml");
  session::PowerSupply ps;
  ps.Attach(newSimConn(dev));
  ASSERT_TRUE(ps.Connected());
  EXPECT_EQ(ps.Query("*IDN?"), "KORVEL DEMO,HAMEG HMP4040 (simulated),SIM0004,8.0.0");

  const std::string readBack = ps.Do([](session::Bus& bus) {
    bus.Command("INST:NSEL 3");
    bus.Command("VOLT 4");
    return bus.Query("VOLT?");
  });
  EXPECT_EQ(readBack, "4.000");
  auto amps = ps.QueryE("MEAS:CURR:DC?");  // 4 V into 1.5 Ω: limited at 2 A
  ASSERT_TRUE(amps);
  EXPECT_NEAR(parseReplyFloat(*amps).value_or(-1), 2.0, 0.01);

  // The device outlives the connection.
  ps.Close();
  EXPECT_FALSE(ps.Connected());
  session::PowerSupply again;
  again.Attach(newSimConn(dev));
  EXPECT_EQ(again.Query("INST:NSEL?"), "3");
  EXPECT_EQ(again.Query("VOLT?"), "4.000");
}

TEST(SimPowerSupply, UnansweredQueryTimesOutAndTheLinkStaysUsable) {
  auto dev = deviceFor("SCPI_SIGLENT_SPD3303x.yaml");
  session::PowerSupply ps;
  ps.SetReadTimeout(100);
  ps.Attach(newSimConn(dev));
  auto missing = ps.QueryE("CH3:VOLT?");  // no channel 3: no reply
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::Timeout));
  EXPECT_TRUE(ps.Connected());
  EXPECT_EQ(ps.Query("SYST:STAT?"), "0x0034");
  EXPECT_EQ(ps.StaleReplies(), 0u);
}

TEST(SimPowerSupply, RepliesToCommandsAreDiscardedNotMistakenForAnswers) {
  auto dev = deviceFor("SCPI_HMP4040.yaml");
  session::PowerSupply ps;
  ps.Attach(newSimConn(dev));
  // A query sent as a command leaves a reply behind; the next query must
  // not take it for its own answer.
  ps.Command("DEMO:LOAD? 2");
  EXPECT_EQ(ps.Query("*OPC?"), "1");
  EXPECT_EQ(ps.StaleReplies(), 1u);
}

}  // namespace
}  // namespace korvel::sim::test
