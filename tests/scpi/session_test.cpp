// Program messages executed against a small instrument: the path rule, what
// an error does to the rest of its message, the status model behind the
// common commands, the error queue, and the typed parameter readers.
#include "scpi/session.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scpi/call.hpp"
#include "scpi/errors.hpp"

namespace korvel::scpi {
namespace {

// A supply of one 0–30 V output, a meter and a channel-list echo.
struct Bench {
  Bench() {
    addCommonCommands(commands, status);
    commands.add("[SOURce:]VOLTage[:LEVel]", 1, 1, [this](Call& c) {
      if (auto v = c.number(0, Unit::Volt, {0, 30, 1})) volts = *v;
    });
    commands.add("[SOURce:]VOLTage[:LEVel]?", 0, 1, [this](Call& c) {
      double v = volts;
      if (c.count() == 1) {
        auto b = c.bound(0);
        if (!b) return;
        v = *b == Bound::Min ? 0 : *b == Bound::Max ? 30 : 1;
      }
      c.reply(fmt::format("{:.3f}", v));
    });
    commands.add("[SOURce:]CURRent[:LEVel]", 1, 1, [this](Call& c) {
      if (auto a = c.number(0, Unit::Ampere, {0, 2, 0.1})) amps = *a;
    });
    commands.add("[SOURce:]CURRent[:LEVel]?", 0, 0,
                 [this](Call& c) { c.reply(fmt::format("{:.4f}", amps)); });
    commands.add("OUTPut[:STATe]", 1, 1, [this](Call& c) {
      if (auto on = c.boolean(0)) output = *on;
    });
    commands.add("OUTPut[:STATe]?", 0, 0, [this](Call& c) { c.reply(output ? "1" : "0"); });
    commands.add("MEASure:VOLTage?", 0, 0, [](Call& c) { c.reply("4.999"); });
    commands.add("MEASure:CURRent?", 0, 0, [](Call& c) { c.reply("0.5001"); });
    commands.add("CHANnel:LIST?", 1, 1, [](Call& c) {
      auto list = c.channelList(0, 4);
      if (!list) return;
      std::string out;
      for (int n : *list) out += (out.empty() ? "" : ",") + std::to_string(n);
      c.reply(out);
    });
    commands.add("CH#:NUMBer?", 0, 0,
                 [](Call& c) { c.reply(std::to_string(c.suffix().value_or(-1))); });
    commands.add("SYSTem:BEEPer", 0, 0, [](Call& c) { c.fail(-200); });
  }

  // The response to a message, "-" for none.
  std::string ask(std::string_view message) {
    session.message(message);
    return session.takeResponse().value_or("-");
  }

  CommandSet commands;
  StatusModel status;
  Session session{commands, status};
  double volts = 1;
  double amps = 0.1;
  bool output = false;
};

struct Exchange {
  const char* message;
  const char* response;  // "-" for none
};

void run(Bench& b, std::initializer_list<Exchange> steps) {
  for (const auto& [message, response] : steps) EXPECT_EQ(b.ask(message), response) << message;
}

TEST(Session, CompoundMessagesFollowThePathRule) {
  Bench b;
  run(b, {
             {"MEAS:VOLT?;CURR?", "4.999;0.5001"},  // CURR? continues MEAS:
             {"*IDN?;*OPC?", "-"},                  // no *IDN? here: nothing after the error
             {"SYST:ERR?", "-113,\"Undefined header\""},
             {"*OPC?;:VOLT 3;:OUTP ON;:OUTP?;:VOLT?", "1;1;3.000"},
             {":SOUR:VOLT 4;CURR 1.5;:CURR?", "1.5000"},  // CURR in SOUR:
             {"VOLT 5;CURR 0.25;VOLT?;CURR?", "5.000;0.2500"},
             {"SOUR:VOLT:LEV 6;LEV?", "6.000"},
             {"SOUR:VOLT 7;LEV?", "-"},  // the path is SOUR:, which has no LEV
             {"SYST:ERR?", "-113,\"Undefined header\""},
             {"MEAS:VOLT?;*OPC?;CURR?", "4.999;1;0.5001"},       // common commands keep the path
             {"MEAS:VOLT?;:CURR?;VOLT?", "4.999;0.2500;7.000"},  // a colon goes back to the root
             {"meas:volt?;Curr?", "4.999;0.5001"},
             {"SYST:ERR?", "0,\"No error\""},
         });
}

TEST(Session, ACommandErrorEndsTheMessageAnExecutionErrorOnlyItsUnit) {
  Bench b;
  run(b, {
             {"VOLT 40;OUTP ON;VOLT?", "1.000"},  // -222: the rest still runs
             {"OUTP?;FOO;OUTP OFF", "1"},         // -113: OUTP OFF is not executed
             {"OUTP?", "1"},
             {"VOLT 2;VOLT 3 4;VOLT 5", "-"},  // a syntax error in the second unit
             {"VOLT?", "2.000"},
             {"SYST:ERR?;ERR?;ERR?;ERR?",
              "-222,\"Data out of range\";-113,\"Undefined header\";"
              "-103,\"Invalid separator\";0,\"No error\""},
             {"VOLT?;SYST:BEEP;:VOLT?", "2.000;2.000"},
             {"SYST:ERR?", "-200,\"Execution error\""},
             {"VOLT", "-"},
             {"VOLT 1,2", "-"},
             {"SYST:ERR?;:SYST:ERR?", "-109,\"Missing parameter\";-108,\"Parameter not allowed\""},
             {"SYST:ERR?;SYST:ERR?", "0,\"No error\""},  // the path is SYST: after the first
         });
}

TEST(Session, TypedParameters) {
  Bench b;
  run(b, {
             {"VOLT 1500 mV;VOLT?", "1.500"},
             {"VOLT 0.002KV;VOLT?", "2.000"},
             {"VOLT MAX;VOLT?;VOLT? MIN;VOLT? def", "30.000;0.000;1.000"},
             {"VOLT 30000.0000001mV;VOLT?", "30.000"},  // within a rounding step of the limit
             {"CURR 250 MA;CURR?", "0.2500"},           // SCPI reads a lone M as milli
             {"OUTP 2;OUTP?;:OUTP 0.4;OUTP?;:OUTP on;OUTP?", "1;0;1"},
             {"CHAN:LIST? (@1,3:4);LIST? (@2:1)", "1,3,4;2,1"},
             {"CH3:NUMB?;:CH:NUMB?", "3;1"},
             {"*ESE #H24;*ESE?", "36"},
         });
  // Each refused value names its fault and leaves the setting alone.
  const std::pair<const char*, int> refused[] = {
      {"VOLT 2 A", -131},        {"VOLT 2 XV", -131},      {"VOLT -1", -222},
      {"VOLT 1e3", -222},        {"VOLT FOO", -224},       {"VOLT 'x'", -158},
      {"VOLT (@1)", -178},       {"VOLT #13abc", -168},    {"VOLT? FOO", -224},
      {"VOLT? 1", -128},         {"OUTP MAYBE", -224},     {"OUTP 1 V", -138},
      {"OUTP 'ON'", -158},       {"*ESE 256", -222},       {"*ESE ON", -148},
      {"CHAN:LIST? (@5)", -222}, {"CHAN:LIST? (1)", -171}, {"CHAN:LIST? (@1;2)", -171},
      {"CHAN:LIST? 1", -128},
  };
  for (const auto& [message, code] : refused) {
    EXPECT_EQ(b.ask(message), "-") << message;
    EXPECT_EQ(b.ask("SYST:ERR?"), fmt::format("{},\"{}\"", code, err::text(code))) << message;
  }
  EXPECT_EQ(b.ask("VOLT?;:OUTP?"), "30.000;1");
}

TEST(Session, StatusByteAndEventRegister) {
  Bench b;
  run(b, {
             {"*ESR?", "128"},  // power on
             {"*ESR?", "0"},
             {"*STB?", "0"},
             {"VOLT?;*STB?", "1.000;16"},  // a response waits: MAV
             {"FOO", "-"},
             {"*STB?", "4"},  // the error queue is not empty
             {"*ESR?;*ESR?", "32;0"},
             {"VOLT 99;*ESE 16;*STB?", "36"},      // execution error, enabled: ESB
             {"*SRE 255;*SRE?;*STB?", "191;116"},  // bit 6 cannot be enabled; it sums up
             {"*OPC;*ESR?", "17"},
             {"FOO", "-"},
             {"*CLS;*STB?;*ESE?;*SRE?;SYST:ERR:COUN?", "0;16;191;0"},
             {"*WAI;*OPC?", "1"},
         });
}

TEST(Session, ANewMessageInterruptsAnUnreadResponse) {
  Bench b;
  b.session.message("VOLT?");
  EXPECT_TRUE(b.session.responseWaiting());
  b.session.message("OUTP ON");
  EXPECT_FALSE(b.session.responseWaiting());
  EXPECT_EQ(b.ask("OUTP?"), "1");
  EXPECT_EQ(b.ask("SYST:ERR?"), "-410,\"Query INTERRUPTED\"");
  EXPECT_EQ(b.ask("*ESR?"), "132");  // power on and the query error
}

TEST(Session, AFullErrorQueueReportsItsOverflowInPlaceOfTheNewest) {
  Bench b;
  for (int i = 0; i < 25; ++i) b.ask("FOO");
  EXPECT_EQ(b.ask("SYST:ERR:COUN?"), std::to_string(StatusModel::kQueueLength));
  for (std::size_t i = 1; i < StatusModel::kQueueLength; ++i)
    ASSERT_EQ(b.ask("SYST:ERR?"), "-113,\"Undefined header\"") << i;
  EXPECT_EQ(b.ask("SYST:ERR?"), "-350,\"Queue overflow\"");
  EXPECT_EQ(b.ask("SYST:ERR:NEXT?"), "0,\"No error\"");
}

}  // namespace
}  // namespace korvel::scpi
