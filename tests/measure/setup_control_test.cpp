// What an active setup changes in switching and setting: its limits refuse a
// setpoint before any I/O, all on and all off follow its sequences with their
// pauses, the end of a logging run switches off in its order, a refused
// setpoint while loading makes the load partial, and its labels cannot be
// overwritten from the panel.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "control_fixture.hpp"

namespace korvel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Strings = std::vector<std::string>;

// The test's manual clock: a wait returns at once and is written into the
// trace between the lines sent; a background task runs at once on the
// caller's thread, so its traffic lands in the trace in order.
class TracedTasks : public Tasks {
 public:
  explicit TracedTasks(std::function<void(std::string)> trace) : trace_(std::move(trace)) {}
  void forever(std::string name, std::function<void(std::stop_token)>) override {
    ADD_FAILURE() << "unexpected loop " << name;
  }
  void background(std::string, std::function<void()> task) override { task(); }
  bool wait(std::chrono::nanoseconds d) override {
    trace_(
        fmt::format("wait {}", std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
    return true;
  }
  bool quitting() const override { return false; }
  std::stop_token quitToken() const override { return {}; }

 private:
  std::function<void(std::string)> trace_;
};

struct SetupControlTest : ControlFixture {
  ~SetupControlTest() override {
    if (app) app->instrument().supply().SetLogHook({});
  }

  // Starts on the three-channel select profile with the setup loaded.
  void startWithSetup(const std::string& setupText) {
    start(kSelectProfile);
    folder.write("profiles/bench.yaml", setupText);
    const SetupLoadResult loaded = app->setups().LoadSetup("bench.yaml");
    ASSERT_TRUE(loaded.OK) << loaded.Message;
    clearReceived();
  }

  // An outputs service of the App whose waits are traced with the lines sent.
  OutputsService& tracedOutputs() {
    app->instrument().supply().SetLogHook([this](const std::string& dir, const std::string& line) {
      if (dir == ">>") record(line);
    });
    const ServiceContext& base = app->context();
    ctx_.emplace(ServiceContext{.notices = base.notices,
                                .events = base.events,
                                .texts = base.texts,
                                .config = base.config,
                                .instrument = base.instrument,
                                .tasks = tasks_,
                                .clock = base.clock,
                                .dialogs = base.dialogs,
                                .trail = base.trail});
    outputs_.emplace(*ctx_, app->channelStates(), app->measurement(), app->setups());
    return *outputs_;
  }
  // What was sent and waited since the last call.
  Strings trace() {
    std::lock_guard lock(traceMu_);
    return std::exchange(trace_, {});
  }

 private:
  void record(std::string entry) {
    std::lock_guard lock(traceMu_);
    trace_.push_back(std::move(entry));
  }

  std::mutex traceMu_;
  Strings trace_;  // guarded by traceMu_
  TracedTasks tasks_{[this](std::string e) { record(std::move(e)); }};
  std::optional<ServiceContext> ctx_;
  std::optional<OutputsService> outputs_;
};

// Channel 1 bounded by max_voltage and max_current, channel 2 by the OVP that
// its nominal voltage implies (5 V + 10 % = 5.5 V); channel 3 unbounded.
constexpr const char* kLimits = R"(name: Bench
channels:
  1: { max_voltage: 3.3, max_current: 0.5 }
  2: { voltage: 5 }
)";

TEST_F(SetupControlTest, ASetpointAboveTheSetupLimitIsRefusedBeforeAnyIO) {
  startWithSetup(kLimits);
  const struct {
    const char* name;
    ChannelSettings request;
    Strings refusals;  // empty: accepted
  } cases[] = {
      {"at the limit", {1, 3.3, 0.5}, {}},
      {"voltage above",
       {1, 3.4},
       {"V: 3.400 exceeds the limit 3.300 V of the profile “Bench” – nothing was sent"}},
      {"both above",
       {1, 3.31, 0.6},
       {"V: 3.310 exceeds the limit 3.300 V of the profile “Bench” – nothing was sent",
        "A: 0.600 exceeds the limit 0.500 A of the profile “Bench” – nothing was sent"}},
      {"above the OVP from the margin",
       {2, 5.6},
       {"V: 5.600 exceeds the limit 5.500 V of the profile “Bench” – nothing was sent"}},
      {"OVP itself is not bounded", {2, std::nullopt, std::nullopt, 6.0}, {}},
      {"a channel without limits", {3, 12.0}, {}},
      // The device's own limit is told alone.
      {"above the device limit",
       {2, 25.0},
       {"V: 25.000 exceeds the device limit of 20.000 – nothing was sent"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ActionResult result = app->setpoints().ApplySetpoint(c.request);
    const Strings wire = sent();
    if (c.refusals.empty()) {
      EXPECT_TRUE(result.OK) << result.Message;
      EXPECT_FALSE(wire.empty());
    } else {
      EXPECT_FALSE(result.OK);
      EXPECT_EQ(result.Code, "setpoint");
      EXPECT_EQ(result.Errors, c.refusals);
      EXPECT_THAT(wire, ElementsAre());
      // The older form of the operation is bound by the same limits.
      EXPECT_THAT(app->setpoints().SendChannelSettings(c.request), HasSubstr(c.refusals[0]));
      EXPECT_THAT(sent(), ElementsAre());
    }
  }
}

TEST_F(SetupControlTest, AllOnAndAllOffFollowTheSequencesWithTheirPauses) {
  // Channel 3 has no entry: all on leaves it alone, all off switches it last.
  startWithSetup(R"(name: Bench
channels:
  1: { label: VDD }
  2: { label: VIO }
power_on: [wait 10 ms, VIO, wait 500 ms, VDD]
power_off: [VDD, "wait 1,5 s", pause 20]
)");
  ASSERT_TRUE(app->outputs().SetOutput(3, false).OK);
  OutputsService& outputs = tracedOutputs();

  const ActionResult allOn = outputs.AllOutputsOn();
  EXPECT_TRUE(allOn.OK) << allOn.Message;
  EXPECT_THAT(trace(),
              ElementsAre("wait 10", "INST:NSEL 2", "OUTP ON", "wait 500", "INST:NSEL 1", "OUTP ON",
                          // settle, then the read-back of every channel
                          "wait 1", "INST:NSEL 1", "OUTP?", "INST:NSEL 2", "OUTP?", "INST:NSEL 3",
                          "OUTP?"));
  EXPECT_TRUE(on(1) && known(1) && on(2) && known(2));
  EXPECT_TRUE(!on(3) && known(3));
  EXPECT_EQ(notices("outputs_on").back().Text, "Power-on sequence of “Bench” done.");

  const ActionResult allOff = outputs.AllOutputsOff();
  EXPECT_TRUE(allOff.OK) << allOff.Message;
  EXPECT_THAT(trace(), ElementsAre("INST:NSEL 1", "OUTP OFF", "wait 1520", "INST:NSEL 2",
                                   "OUTP OFF", "INST:NSEL 3", "OUTP OFF",
                                   // the read-back after the answer
                                   "wait 1", "INST:NSEL 1", "OUTP?", "INST:NSEL 2", "OUTP?",
                                   "INST:NSEL 3", "OUTP?"));
  for (int ch = 1; ch <= 3; ++ch) EXPECT_TRUE(!on(ch) && known(ch)) << ch;
  EXPECT_EQ(notices("outputs_off").back().Text, "Power-off sequence of “Bench” done.");

  // Unloaded, all on switches every channel in one batch again.
  ASSERT_TRUE(app->setups().UnloadSetup().OK);
  (void)trace();
  EXPECT_TRUE(outputs.AllOutputsOn().OK);
  EXPECT_THAT(trace(), ElementsAre("INST:NSEL 1", "OUTP ON", "INST:NSEL 2", "OUTP ON",
                                   "INST:NSEL 3", "OUTP ON", "wait 1", "INST:NSEL 1", "OUTP?",
                                   "INST:NSEL 2", "OUTP?", "INST:NSEL 3", "OUTP?"));
  EXPECT_EQ(notices("outputs_on").back().Text, "All outputs switched on.");
}

TEST_F(SetupControlTest, AllOnChecksOnlyTheChannelsOfThePowerOnSequence) {
  startWithSetup("name: Bench\nchannels:\n  2: { label: VIO }\npower_on: [VIO]\n");
  override("OUTP?", Action::reply("0"));  // everything reads back off
  const ActionResult allOn = app->outputs().AllOutputsOn();
  EXPECT_FALSE(allOn.OK);
  EXPECT_EQ(allOn.Message, "CH2: the device reports a different output state than requested");
}

TEST_F(SetupControlTest, TheEndOfARunSwitchesOffInTheSetupsOrderOnlyWhatIsOn) {
  startWithSetup(R"(name: Bench
channels:
  1: { label: VDD }
  2: { label: VIO }
power_off: [VIO, wait 1000 ms, VDD]
)");
  OutputsService& outputs = tracedOutputs();
  // Channel 3 is known off: it gets no command, the pauses still apply.
  outputs.switchOffForRunEnd({1, 2});
  EXPECT_THAT(trace(), ElementsAre("INST:NSEL 2", "OUTP OFF", "wait 1000", "INST:NSEL 1",
                                   "OUTP OFF", "wait 200"));
  outputs.switchOffForRunEnd({1});
  EXPECT_THAT(trace(), ElementsAre("wait 1000", "INST:NSEL 1", "OUTP OFF", "wait 200"));

  // Without a setup: each channel in ascending order.
  ASSERT_TRUE(app->setups().UnloadSetup().OK);
  (void)trace();
  outputs.switchOffForRunEnd({3, 1});
  EXPECT_THAT(trace(),
              ElementsAre("INST:NSEL 1", "OUTP OFF", "INST:NSEL 3", "OUTP OFF", "wait 200"));
}

TEST_F(SetupControlTest, ASetpointTheDeviceDoesNotTakeMakesTheLoadPartial) {
  start(kSelectProfile);
  folder.write("profiles/bench.yaml",
               "name: Bench\nchannels:\n  1: { voltage: 3.0 }\n  3: { current: 0.25 }\n");
  override("VOLT?", Action::reply("9.999"));
  const SetupLoadResult result = app->setups().LoadSetup("bench.yaml");
  EXPECT_FALSE(result.OK);
  EXPECT_TRUE(result.Sent);
  EXPECT_EQ(result.Message, "Profile “Bench” loaded, but not all setpoints were accepted.");
  EXPECT_THAT(result.Errors, ElementsAre("CH1: V: set 3.000 got 9.999 (diff 6.999)"));
  // Still active: the rest was sent and the limits hold.
  ASSERT_TRUE(app->setups().active());
  EXPECT_EQ(notices("setup").back().Level, NoticeLevel::Warn);
}

TEST_F(SetupControlTest, LabelsComeFromTheSetupAndCannotBeSetMeanwhile) {
  start(kSelectProfile);
  ASSERT_TRUE(app->labels().SetChannelLabel(3, "OLD").OK);
  folder.write("profiles/bench.yaml", "name: Bench\nchannels:\n  1: { label: VDD }\n");
  ASSERT_TRUE(app->setups().LoadSetup("bench.yaml").OK);
  EXPECT_EQ(app->labels().channelTitle(1), "1 (VDD)");
  EXPECT_EQ(app->labels().channelLabel(3), "");  // the setup has none for it

  const std::string config = readFile(folder / "config.yaml");
  const ActionResult refused = app->labels().SetChannelLabel(1, "X");
  EXPECT_FALSE(refused.OK);
  EXPECT_EQ(refused.Code, "profile_active");
  EXPECT_EQ(refused.Message, "The labels come from the loaded profile “Bench”.");
  EXPECT_EQ(readFile(folder / "config.yaml"), config);

  ASSERT_TRUE(app->setups().UnloadSetup().OK);
  EXPECT_EQ(app->labels().channelLabel(3), "OLD");
  EXPECT_TRUE(app->labels().SetChannelLabel(1, "X").OK);
}

}  // namespace
}  // namespace korvel::test
