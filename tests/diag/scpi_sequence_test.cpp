/*
 * Checks that instrument command sequences are read from text in a line form and a list form,
 * refused with a located message when unusable, and played back in order. Table-driven cases pass
 * whole file texts to parseSequence and compare either the resulting steps or the exact error. The
 * playback test skips parsing and feeds hand-made steps to runSequence with recording callbacks,
 * so pauses of hours take no real time.
 */
#include "diag/scpi_sequence.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace korvel::diag {
namespace {

using Steps = std::vector<std::pair<std::string, int>>;

// Flattens the steps into pairs of text and number that compare directly with the tables. The
// longest accepted pause, 86400000 ms, still fits a 32-bit int, so the cast loses nothing.
Steps stepsOf(const std::vector<SequenceStep>& steps) {
  Steps out;
  for (const auto& s : steps) out.emplace_back(s.command, static_cast<int>(s.pause.count()));
  return out;
}

TEST(ScpiSequence, BothFormsAreRead) {
  struct Case {
    const char* what;
    std::string file;
    Steps steps;
  };
  // In the list form, wait wins over wait_ms (500, not 20) and send wins over cmd. A blank command
  // is dropped together with its 9000 ms, and -5 falls back to the default of 50. In the line form
  // a pause belongs to the next command and is then used up.
  const Case cases[] = {
      {"line form: comment, pause for the next command, a line with ':' ignored",
       "# switch on\nwait_ms: 200\nOUTP ON\nVOLT:LEV 5\n",
       {{"OUTP ON", 200}}},
      {"list form: 50 ms unless a wait is given",
       "- send: OUTP ON\n- send: VOLT 5\n  wait_ms: 100\n",
       {{"OUTP ON", 50}, {"VOLT 5", 100}}},
      {"list form: cmd, wait before wait_ms, blank items skipped with their waits",
       "\n\n- cmd: '*RST'\n  wait: 500\n  wait_ms: 20\n- send: ''\n  wait: 9000\n"
       "- send: \"*CLS\"\n  cmd: ignored\n  wait_ms: -5\n",
       {{"*RST", 500}, {"*CLS", 50}}},
      {"line form: send/cmd with quotes, a trailing pause has no effect",
       "send: \"VOLT:LEV 5\"\ncmd: 'OUTP ON'\nwait: 300\n'*IDN?'\nwait_ms: 999\n",
       {{"VOLT:LEV 5", 50}, {"OUTP ON", 50}, {"*IDN?", 300}}},
      {"line form: pauses that do not read are ignored",
       "wait_ms: soon\nwait: -3\nOUTP ON",
       {{"OUTP ON", 50}}},
      {"line form with CR LF", "OUTP ON\r\n*OPC?\r\n", {{"OUTP ON", 50}, {"*OPC?", 50}}},
      {"a mapping is no list", "send: OUTP ON\n", {{"OUTP ON", 50}}},
      {"a list of texts is no list of commands",
       "- OUTP ON\n- OUTP OFF\n",
       {{"- OUTP ON", 50}, {"- OUTP OFF", 50}}},
      {"a list item of the wrong type makes the file line form",
       "- send: OUTP ON\n  wait_ms: soon\n",
       {}},
      {"the longest pause is allowed", "wait_ms: 86400000\nOUTP ON", {{"OUTP ON", 86'400'000}}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    auto parsed = parseSequence(c.file);
    // Has to be an ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(parsed) << c.what << ": " << parsed.error().text();
    EXPECT_EQ(stepsOf(*parsed), c.steps) << c.what;
  }
}

TEST(ScpiSequence, HugeBinaryOrEndlessFilesAreRefused) {
  struct Case {
    const char* what;
    std::string file;
    const char* error;
  };
  // The binary case passes its length, 8 + 6 + 2 = 16 bytes, since a plain literal would end at
  // the zero byte. 90000000 ms is 25 h, just past the limit. In the list form the error names the
  // line where the item starts, not that of its wait.
  const Case cases[] = {
      {"too large", std::string(kMaxSequenceBytes + 1, 'A'), "sequence file larger than 1024 KiB"},
      {"binary bytes", std::string("OUTP ON\nVOLT 5\x00\x01", 16),
       "line 2: binary data (byte 0x00) in sequence file"},
      {"a wait of hours, line form", "OUTP ON\nwait_ms: 90000000\nOUTP OFF",
       "line 2: wait of 90000000 ms is longer than 24 h"},
      {"a wait of hours, list form", "- send: OUTP ON\n- send: OUTP OFF\n  wait: 100000000\n",
       "line 2: wait of 100000000 ms is longer than 24 h"},
      {"a line break inside a command", "- send: \"OUTP ON\\nVOLT 5\"\n",
       "line 1: command holds a control character"},
      {"a lone carriage return inside a line", "OUTP ON\rVOLT 5\n",
       "line 1: command holds a control character"},
  };
  for (const auto& c : cases) {
    auto parsed = parseSequence(c.file);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_TRUE(parsed.error().is(ErrorKind::Invalid)) << c.what;
    EXPECT_EQ(parsed.error().text(), c.error) << c.what;
  }
}

TEST(ScpiSequence, RunSendsEachCommandThenPausesAndStopsWhenCut) {
  const std::vector<SequenceStep> steps = {{"A", std::chrono::milliseconds(10)},
                                           {"B", std::chrono::hours(5)},
                                           {"C", std::chrono::milliseconds(50)}};
  std::vector<std::string> sent;
  std::vector<std::chrono::milliseconds> pauses;
  const auto send = [&](const std::string& c) { sent.push_back(c); };

  // The pause callback returns true to go on. It is called after the last command too, hence three
  // pauses for three commands.
  const auto all = runSequence(steps, send, [&](std::chrono::milliseconds d) {
    pauses.push_back(d);
    return true;
  });
  EXPECT_EQ(all.sent, 3);
  EXPECT_FALSE(all.cancelled);
  EXPECT_EQ(sent, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(10),
                                                            std::chrono::hours(5),
                                                            std::chrono::milliseconds(50)}));

  // Cancelled (or quit) during the long pause: nothing more is sent.
  sent.clear();
  // A passes with 10 ms; the 5 h after B make the callback return false. B was already sent by
  // then, so the count is 2 and C is never sent.
  const auto cut = runSequence(
      steps, send, [](std::chrono::milliseconds d) { return d < std::chrono::hours(1); });
  EXPECT_EQ(cut.sent, 2);
  EXPECT_TRUE(cut.cancelled);
  EXPECT_EQ(sent, (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace korvel::diag
