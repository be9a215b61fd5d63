// The measurement cycle against a scripted loopback instrument: replies with
// units, overload texts, empty lines, garbage, silence, late and doubled
// replies, a connection that drops in the middle of a cycle, and the health
// report of cycles that get no answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "measure/measure_fixture.hpp"
#include "support/instrument_double.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Action;

// Voltage and current replies of one channel.
struct ChannelScript {
  Action voltage;
  Action current;
};

// A three-channel instrument of the generic profile ("select" dialect) that
// answers the measure queries of the selected channel from the script.
class ScriptedSupply {
 public:
  explicit ScriptedSupply(std::map<int, ChannelScript> script) { set(std::move(script)); }

  void set(std::map<int, ChannelScript> script) {
    auto selected = std::make_shared<int>(1);
    dev.setHandler([script = std::move(script), selected](const std::string& line) -> Action {
      if (line == "*IDN?") return Action::reply("ACME,PSU9000,SN1,1.0");
      if (line.starts_with("INSTrument:NSELect ")) {
        *selected = std::stoi(line.substr(19));
        return Action::silence();
      }
      if (line == "OUTPut:STATe?") return Action::reply("1");
      const auto it = script.find(*selected);
      if (it == script.end()) return Action::silence();
      if (line == "MEASure:VOLTage?") return it->second.voltage;
      if (line == "MEASure:CURRent?") return it->second.current;
      return Action::silence();
    });
  }

  test::InstrumentDouble dev;
};

std::map<int, ChannelScript> healthy() {
  return {{1, {Action::reply("1.000"), Action::reply("0.100")}},
          {2, {Action::reply("2.000"), Action::reply("0.200")}},
          {3, {Action::reply("3.000"), Action::reply("0.300")}}};
}

std::map<int, ChannelScript> unanswered() {
  return {{1, {Action::reply(""), Action::reply("ERR")}},
          {2, {Action::reply(""), Action::reply("")}},
          {3, {Action::reply("ERR"), Action::reply("")}}};
}

struct ReplyFixture : test::CycleFixture {
  void start(std::map<int, ChannelScript> script) {
    supply = std::make_unique<ScriptedSupply>(std::move(script));
    connectWith(test::ethernetConfig(supply->dev.port(), "config_scpi.yaml"));
  }
  std::size_t rowsOf(int ch) {
    auto rows = app->store().get()->QueryGraphData({ch}, 100);
    EXPECT_TRUE(rows) << rows.error().text();
    return rows ? (*rows)[ch].size() : 0;
  }
  std::unique_ptr<ScriptedSupply> supply;
};

struct Expected {
  bool vOk, cOk;
  double voltage, current;
  std::string vText, cText;  // the raw replies
};

void expectReading(const ChannelReading& r, const Expected& e) {
  SCOPED_TRACE("channel " + std::to_string(r.Channel));
  EXPECT_EQ(r.VOK, e.vOk);
  EXPECT_EQ(r.COK, e.cOk);
  EXPECT_DOUBLE_EQ(r.Voltage, e.voltage);
  EXPECT_DOUBLE_EQ(r.Current, e.current);
  EXPECT_EQ(r.VText, e.vText);
  EXPECT_EQ(r.CText, e.cText);
}

TEST_F(ReplyFixture, RepliesWithoutANumberStayTextAndOnlyNumericChannelsAreStored) {
  start({{1, {Action::reply("12.0V"), Action::reply("0.5")}},
         {2, {Action::reply("OVER"), Action::reply("")}},
         {3, {Action::reply("garbage"), Action::silence()}}});

  const auto readings = app->measurement().measureOnce();
  ASSERT_EQ(readings.size(), 3u);
  expectReading(readings[0], {true, true, 12.0, 0.5, "12.0V", "0.5"});
  expectReading(readings[1], {false, false, 0, 0, "OVER", ""});
  expectReading(readings[2], {false, false, 0, 0, "garbage", "ERR"});

  // The texts shown: a number with three decimals, else the raw reply, "ERR" for none.
  ASSERT_TRUE(events.waitFor("channel-update", [](const auto& all) { return all.size() == 3; }));
  EXPECT_EQ(events.payloads("channel-update"),
            (std::vector<json>{
                {{"channel", 1}, {"voltageText", "12.000 V"}, {"currentText", "0.500 A"}},
                {{"channel", 2}, {"voltageText", "OVER"}, {"currentText", "ERR"}},
                {{"channel", 3}, {"voltageText", "garbage"}, {"currentText", "ERR"}},
            }));
  EXPECT_EQ(rowsOf(1), 1u);
  EXPECT_EQ(rowsOf(2), 0u);
  EXPECT_EQ(rowsOf(3), 0u);

  // "OVER" and "garbage" are answers: the cycle counts as answered.
  EXPECT_EQ(app->connection().failStreak(), 0);
  const json state = app->measurement().GetInstrumentState();
  EXPECT_GT(state["timeMs"], 0);
  EXPECT_EQ(state["channels"][1]["vRaw"], "OVER");
  EXPECT_EQ(state["channels"][1]["vOk"], false);
  EXPECT_EQ(state["channels"][0]["voltage"], 12.0);
}

// A doubled reply and a reply that comes after the time-out (200 ms) must
// not shift values to the next query or channel.
TEST_F(ReplyFixture, DoubledAndLateRepliesDoNotShiftValues) {
  start({{1, {Action::lines({"1.111", "1.111"}), Action::reply("0.111")}},
         {2, {Action::reply("2.222").after(275ms), Action::reply("0.222")}},
         {3, {Action::reply("3.333"), Action::reply("0.333")}}});

  const auto readings = app->measurement().measureOnce();
  ASSERT_EQ(readings.size(), 3u);
  expectReading(readings[0], {true, true, 1.111, 0.111, "1.111", "0.111"});
  expectReading(readings[1], {false, true, 0, 0.222, "ERR", "0.222"});
  expectReading(readings[2], {true, true, 3.333, 0.333, "3.333", "0.333"});
  EXPECT_EQ(rowsOf(1), 1u);
  EXPECT_EQ(rowsOf(2), 0u);
  EXPECT_EQ(rowsOf(3), 1u);
}

TEST_F(ReplyFixture, ConnectionDroppedMidCycleKeepsTheRowsAlreadyRead) {
  start({{1, {Action::reply("1.000"), Action::reply("0.100")}},
         {2, {Action::close(), Action::reply("0.200")}},
         {3, {Action::reply("3.000"), Action::reply("0.300")}}});

  const auto readings = app->measurement().measureOnce();
  ASSERT_EQ(readings.size(), 3u);
  expectReading(readings[0], {true, true, 1.0, 0.1, "1.000", "0.100"});
  for (int i : {1, 2}) expectReading(readings[i], {false, false, 0, 0, "ERR", "ERR"});
  EXPECT_FALSE(app->instrument().supply().Connected());
  EXPECT_EQ(rowsOf(1), 1u);

  // The answered channel kept the cycle alive; a cycle without a
  // connection does nothing.
  EXPECT_EQ(app->connection().failStreak(), 0);
  EXPECT_TRUE(app->measurement().measureOnce().empty());
  const InstrumentState state = app->measurement().GetInstrumentState();
  EXPECT_FALSE(state.Connected);
  EXPECT_EQ(state.Channels[0].VRaw, "1.000");
}

// Cycles without any answer keep the last readings, still advance the cycle
// time and count, and from the third on the instrument is probed: it answers
// *IDN?, so the user is told the profile may be wrong and nothing reconnects.
TEST_F(ReplyFixture, UnansweredCyclesKeepTheLastReadingsAndReportHealth) {
  start(healthy());
  app->measurement().measureOnce();
  const InstrumentState before = app->measurement().GetInstrumentState();
  ASSERT_GT(before.TimeMs, 0);

  supply->set(unanswered());
  for (int cycle = 1; cycle <= 2; ++cycle) {
    app->measurement().measureOnce();
    EXPECT_EQ(app->connection().failStreak(), cycle);
  }
  EXPECT_TRUE(test::noticesWithCode(*app, "conn.noreadings").empty());
  app->measurement().measureOnce();
  EXPECT_EQ(test::noticesWithCode(*app, "conn.noreadings").size(), 1u);
  EXPECT_EQ(app->connection().failStreak(), 0);
  EXPECT_TRUE(app->instrument().supply().Connected());

  const InstrumentState after = app->measurement().GetInstrumentState();
  EXPECT_EQ(after.TimeMs, before.TimeMs);
  EXPECT_EQ(after.Channels[1].Voltage, 2.0);
  EXPECT_EQ(after.Channels[1].VRaw, "2.000");
  EXPECT_EQ(app->measurement().cycleCount(), 4);
  EXPECT_EQ(rowsOf(2), 1u);
}

// Takes every cycle it is handed (on the test's own thread here).
struct CycleList : CycleObserver {
  void onCycle(const MeasuredCycle& cycle) override { cycles.push_back(cycle); }
  std::vector<MeasuredCycle> cycles;
};

// A logging run writes a row for every cycle that ran: cycles without any
// answer reach the observers too, marked; no connection, no cycle.
TEST_F(ReplyFixture, EveryCycleThatRanIsPublishedWithWhetherItWasAnswered) {
  start(healthy());
  CycleList seen;
  app->measurement().addObserver(seen);
  app->measurement().measureOnce();
  supply->set(unanswered());
  app->measurement().measureOnce();
  app->instrument().supply().Close();
  app->measurement().measureOnce();

  ASSERT_EQ(seen.cycles.size(), 2u);
  EXPECT_TRUE(seen.cycles[0].answered);
  EXPECT_FALSE(seen.cycles[1].answered);
  ASSERT_EQ(seen.cycles[1].readings.size(), 3u);
  expectReading(seen.cycles[1].readings[1], {false, false, 0, 0, "", ""});
}

// Output states are polled on every third cycle counted over all cycles,
// and skipped when that cycle got no answer.
TEST_F(ReplyFixture, OutputPollSkipsAnUnansweredThirdCycle) {
  start(healthy());
  auto pollsIn = [&](int cycles) {
    app->instrument().supply().ClearLog();
    for (int i = 0; i < cycles; ++i) app->measurement().measureOnce();
    return std::ranges::count(sent(), "OUTPut:STATe?");
  };
  EXPECT_EQ(pollsIn(2), 0);
  supply->set(unanswered());
  EXPECT_EQ(pollsIn(1), 0);  // third cycle, no answer
  supply->set(healthy());
  EXPECT_EQ(pollsIn(2), 0);
  EXPECT_EQ(pollsIn(1), 3);  // sixth cycle: every channel once
}

// The App's instrument, but with no channels.
class NoChannels : public Instrument {
 public:
  explicit NoChannels(Instrument& inner) : inner_(inner) {}
  session::PowerSupply& supply() override { return inner_.supply(); }
  std::shared_ptr<const SCPIConfig> profile() const override { return inner_.profile(); }
  int channels() const override { return 0; }
  bool connected() const override { return inner_.connected(); }
  bool identified() const override { return inner_.identified(); }
  void onChannel(const SCPIConfig& profile, int ch, const std::function<void(chTx&)>& fn) override {
    inner_.onChannel(profile, ch, fn);
  }
  std::string queryOn(const SCPIConfig& profile, int ch, std::string_view tmpl) override {
    return inner_.queryOn(profile, ch, tmpl);
  }

 private:
  Instrument& inner_;
};

TEST_F(ReplyFixture, NoChannelsMeansNoAnswer) {
  start(healthy());
  NoChannels instrument(app->instrument());
  const ServiceContext& in = app->context();
  const ServiceContext ctx{in.notices, in.events, in.texts,   in.config, instrument,
                           in.tasks,   in.clock,  in.dialogs, in.trail};
  MeasurementService measurement(ctx, app->channelStates(), app->connection(), app->store());
  EXPECT_TRUE(measurement.measureOnce().empty());
  EXPECT_EQ(app->connection().failStreak(), 1);
  EXPECT_EQ(measurement.GetInstrumentState().TimeMs, 0);
}

TEST_F(ReplyFixture, ModeReadBeforeTheOutputWentOffIsNotShown) {
  // A profile that reads the mode as text, one query per channel.
  folder.dir.write("devices/text_mode.yaml",
                   "device: {name: Text mode, channels: 2, channel_mode: select}\n"
                   "select_channel: \"INSTrument:NSELect {ch}\"\n"
                   "read_voltage: \"MEASure:VOLTage?\"\n"
                   "read_current: \"MEASure:CURRent?\"\n"
                   "regulation_mode: {command: \"MODE? {ch}\"}\n");
  supply = std::make_unique<ScriptedSupply>(healthy());
  supply->dev.setHandler([](const std::string& line) {
    if (line == "*IDN?") return Action::reply("ACME,PSU9000,SN1,1.0");
    if (line.starts_with("MEASure")) return Action::reply("1.5");
    if (line == "MODE? 1") return Action::reply("cc");
    if (line == "MODE? 2") return Action::reply("CV mode");
    return Action::silence();
  });
  connectWith(test::ethernetConfig(supply->dev.port(), "text_mode.yaml"));

  const auto readings = app->measurement().measureOnce();
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].Mode, "CC");
  EXPECT_EQ(readings[1].Mode, "CV");
  app->channelStates().set(1, {.on = false, .known = true});
  const InstrumentState state = app->measurement().GetInstrumentState();
  EXPECT_EQ(state.Channels[0].Mode, "");
  EXPECT_TRUE(state.Channels[0].OutputKnown);
  EXPECT_EQ(state.Channels[1].Mode, "CV");
  EXPECT_FALSE(state.Channels[1].OutputKnown);
}

}  // namespace
}  // namespace korvel
