// Channel transactions against an instrument on loopback: what reaches the
// wire, in which order, and when the channel is selected.
#include "profile/channel_tx.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/embedded.hpp"
#include "session/memory_connection.hpp"
#include "support/instrument_double.hpp"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using session::Bus;
using session::PowerSupply;
using test::InstrumentDouble;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Parses a profile built into the program. A parse error is recorded as a test failure, and an
// empty config is returned so that the caller can go on; the ASSERT macros cannot be used here
// because the function returns a value.
SCPIConfig shipped(const std::string& file) {
  auto parsed = ParseSCPIConfig(embedded::find("devices/" + file).value_or(""), file);
  if (!parsed) ADD_FAILURE() << file << ": " << parsed.error().text();
  return parsed.value_or(SCPIConfig{});
}

class ChannelTx : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bounds the wait for a reply that never comes, as in AQueryWithoutAnswerGivesERR.
    ps.SetReadTimeout(300);
    ASSERT_TRUE(ps.ConnectEthernet(InstrumentDouble::host(), dev.port()));
    // Waits until the instrument has seen the connection, so a test does not start talking before
    // the other end is there.
    ASSERT_TRUE(dev.waitForConnections(1));
  }

  // Runs fn as one transaction on channel ch.
  void transaction(const SCPIConfig& sc, int ch, const std::function<void(chTx&)>& fn) {
    // The chTx is built inside the callback and dies with it. Its selected flag therefore starts
    // out false in each transaction, which is why a selection never carries over to the next one.
    ps.Do([&](Bus& b) {
      chTx tx{b, sc, ch};
      fn(tx);
    });
  }

  // Every line the instrument received so far. A query answered after them
  // proves that nothing sent before it is still on the way.
  std::vector<std::string> wire() {
    EXPECT_EQ(ps.Query("*OPC?"), "1");
    auto lines = dev.lines();
    // Drops the *OPC? this call has just sent. Those of earlier calls stay in the list, because
    // the instrument keeps collecting lines for the whole test; a caller that uses wire()
    // repeatedly has to skip them.
    if (!lines.empty()) lines.pop_back();
    return lines;
  }

  // CURRent? has no entry here, so that query goes unanswered. The reply with a unit, 5.001V,
  // shows that Query hands the text on without converting it.
  InstrumentDouble dev{test::cannedReplies({{"*OPC?", "1"},
                                            {"MEASure:VOLTage:DC?", "12.000"},
                                            {"MEASure:CURRent:DC?", "0.500"},
                                            {"MEASure:VOLTage? CH3", "5.001V"},
                                            {"VOLTage?", "5.000"}})};
  // Declared after dev and so destroyed before it: the connection closes while the instrument
  // still exists.
  PowerSupply ps;
};

TEST_F(ChannelTx, SelectDialectSelectsOnceBeforeBothReadingsAndAgainInTheNextTransaction) {
  const SCPIConfig hmp = shipped("SCPI_HMP4040.yaml");
  std::string volts, amps, again;
  transaction(hmp, 2, [&](chTx& tx) {
    volts = tx.Query(hmp.ReadVoltage);
    amps = tx.Query(hmp.ReadCurrent);
    EXPECT_TRUE(tx.selected);
  });
  // Same channel, but a new transaction. The selection is sent again, since the front panel or
  // another transaction could have changed it in between.
  transaction(hmp, 2, [&](chTx& tx) { again = tx.Query(hmp.ReadVoltage); });

  EXPECT_EQ(volts, "12.000");
  EXPECT_EQ(amps, "0.500");
  EXPECT_EQ(again, "12.000");
  EXPECT_THAT(wire(),
              ElementsAre("INSTrument:NSELect 2", "MEASure:VOLTage:DC?", "MEASure:CURRent:DC?",
                          "INSTrument:NSELect 2", "MEASure:VOLTage:DC?"));
}

TEST_F(ChannelTx, MixedProfileSelectsOnlyBeforeTheFirstTemplateWithoutAChannel) {
  const SCPIConfig keithley = shipped("SCPI_KEITHLEY_2230G.yaml");
  std::string measured, programmed;
  transaction(keithley, 3, [&](chTx& tx) {
    measured = tx.Query(keithley.ReadVoltage);  // carries {chname}
    EXPECT_FALSE(tx.selected);
    // This template names no channel, so the selection goes out just before it. OutputOn names
    // none either, but finds the channel already selected and adds no second INSTrument:NSELect.
    programmed = tx.Query(keithley.QueryVoltage);
    tx.Command(keithley.OutputOn);
  });
  EXPECT_EQ(measured, "5.001V");
  EXPECT_EQ(programmed, "5.000");
  EXPECT_THAT(wire(), ElementsAre("MEASure:VOLTage? CH3", "INSTrument:NSELect 3", "VOLTage?",
                                  "CHANnel:OUTPut ON"));
}

TEST_F(ChannelTx, SendsTemplatesFormattedForTheChannelAndSelectsOnlyWhereTheDialectSays) {
  const SCPIConfig hmp = shipped("SCPI_HMP4040.yaml");
  const SCPIConfig rigol = shipped("SCPI_RIGOL_DP1116A.yaml");
  const SCPIConfig siglent = shipped("SCPI_SIGLENT_SPD3303x.yaml");
  const struct {
    const char* name;
    const SCPIConfig& sc;
    int ch;
    std::function<void(chTx&)> run;
    std::vector<std::string> want;
  } cases[] = {
      {"select: set and switch",
       hmp,
       1,
       [&](chTx& tx) {
         // The middle argument is the number of decimals: 5 with three becomes 5.000, and 5.5 with
         // one stays 5.5. The selection precedes the first of the three commands and serves the
         // other two.
         tx.CommandValue(hmp.SetVoltage, 3, 5);
         tx.CommandValue(hmp.SetOVP, 1, 5.5);
         tx.Command(hmp.OutputOn);
       },
       {"INSTrument:NSELect 1", "VOLTage 5.000", "VOLTage:PROTection 5.5", "OUTPut:STATe ON"}},
      {"select: a template with {ch} needs no selection",
       hmp,
       4,
       [&](chTx& tx) { tx.Command("OUTPut:SELect{ch} ON"); },
       {"OUTPut:SELect4 ON"}},
      {"inline: names the channel itself",
       siglent,
       2,
       [&](chTx& tx) {
         tx.CommandValue(siglent.SetVoltage, 3, 5);
         tx.Command(siglent.OutputOff);
       },
       {"CH2:VOLTage 5.000", "OUTPut CH2,OFF"}},
      {"none: no selection, placeholders still filled",
       rigol,
       1,
       [&](chTx& tx) {
         tx.CommandValue(rigol.SetCurrent, 3, 0.25);
         tx.Command("SYSTem:CHANnel {ch}");
       },
       {"CURRent 0.250", "SYSTem:CHANnel 1"}},
      {"channel 0: as written, no selection",
       hmp,
       0,
       [&](chTx& tx) {
         tx.Command("SYSTem:ERRor?");
         // Without a channel the placeholder is sent literally, braces included, whereas {value}
         // in the next command is still filled in.
         tx.Command("DISPlay:CHANnel {ch}");
         tx.CommandValue("VOLTage {value}", 2, 1);
       },
       {"SYSTem:ERRor?", "DISPlay:CHANnel {ch}", "VOLTage 1.00"}},
      {"negative channel: like channel 0",
       hmp,
       -1,
       [&](chTx& tx) { tx.Command(hmp.OutputOff); },
       {"OUTPut:STATe OFF"}},
      {"empty templates: nothing at all, not even a selection",
       hmp,
       2,
       [&](chTx& tx) {
         tx.Command("");
         tx.CommandValue("  ", 3, 1);
         // A blank query gives the same ERR as a missing reply, but without touching the wire or
         // waiting for the timeout.
         EXPECT_EQ(tx.Query(" \t"), "ERR");
         EXPECT_FALSE(tx.selected);
       },
       {}},
  };
  // Index of the first line that belongs to the current case. The cases share one connection, so
  // the list of lines keeps growing.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transaction(c.sc, c.ch, c.run);
    const auto lines = wire();
    EXPECT_THAT(std::vector<std::string>(lines.begin() + static_cast<long>(seen), lines.end()),
                ElementsAreArray(c.want));
    // The first case sends four lines, at indices 0 to 3, and the *OPC? of wire() takes index 4,
    // so the second case starts at 5. For the case that sends nothing, the slice starts exactly at
    // the end and is empty.
    seen = lines.size() + 1;  // and the *OPC? of wire()
  }
}

TEST_F(ChannelTx, AQueryWithoutAnswerGivesERR) {
  const SCPIConfig hmp = shipped("SCPI_HMP4040.yaml");
  std::string reply;
  // The selection is sent before the query fails, so it stays on the wire; ERR stands in for the
  // reply alone.
  transaction(hmp, 2, [&](chTx& tx) { reply = tx.Query(hmp.QueryCurrent); });
  EXPECT_EQ(reply, "ERR");
  EXPECT_THAT(wire(), ElementsAre("INSTrument:NSELect 2", "CURRent?"));
}

TEST(ChannelTxTiming, WaitsTheSelectDelayAfterTheSelectionListeningToItsEnd) {
  for (int delayMs : {0, 150}) {  // 0: the default of 50 ms
    SCOPED_TRACE(delayMs);
    const auto delay = std::chrono::milliseconds(delayMs ? delayMs : 50);
    SCPIConfig hmp = shipped("SCPI_HMP4040.yaml");
    hmp.Device.SelectDelayMs = delayMs;
    auto conn = std::make_shared<session::test::MemoryConnection>();
    // Answers lines that end in a question mark and stays silent for the selection, as an
    // instrument does for a plain command.
    conn->respond = [](const std::string& w) { return w.ends_with("?\n") ? "1.0\n" : ""; };
    PowerSupply ps;
    ps.Attach(conn);
    ps.Do([&](Bus& b) {
      chTx tx{b, hmp, 3};
      tx.Query(hmp.ReadVoltage);
      tx.Query(hmp.ReadCurrent);
    });
    // One selection and two queries. The delay is due once, after the selection, so the gap
    // between the two queries is not checked.
    ASSERT_EQ(conn->writes.size(), 3u);
    EXPECT_EQ(conn->writes[0].bytes, "INSTrument:NSELect 3\n");
    // The delay counts from the end of the selection's write, not from its start; otherwise a slow
    // write would eat into the wait.
    const auto selected = conn->writes[0].end;
    EXPECT_GE(conn->writes[1].start - selected, delay);
    // The query after the selection listens for unasked input until the
    // delay has passed.
    ASSERT_FALSE(conn->deadlines.empty());
    EXPECT_GE(conn->deadlines.front() - selected, delay);
  }
}

}  // namespace
}  // namespace korvel
