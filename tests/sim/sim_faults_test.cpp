// The fault plan of a served instrument: how it is written and how its
// faults are drawn.
#include "sim/sim_faults.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace korvel::sim {
namespace {

TEST(FaultPlan, ReadsEachKeyAndRefusesWhatIsNotAPlan) {
  // Blanks around the keys and an upper-case key are part of the accepted form, so this spec mixes
  // both on purpose.
  auto plan = parseFaultPlan(" slow=0.1, drop=0.05,garbage=0.02,DISCONNECT=0.01,delay=250,seed=42");
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_DOUBLE_EQ(plan->slow, 0.1);
  EXPECT_DOUBLE_EQ(plan->drop, 0.05);
  EXPECT_DOUBLE_EQ(plan->garbage, 0.02);
  EXPECT_DOUBLE_EQ(plan->disconnect, 0.01);
  EXPECT_EQ(plan->delay, std::chrono::milliseconds(250));
  EXPECT_EQ(plan->seed, 42u);

  // An empty spec is a valid plan without faults, not an error. The sum proves all four are 0
  // because negative probabilities are refused below.
  auto empty = parseFaultPlan("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->slow + empty->drop + empty->garbage + empty->disconnect, 0);

  // The second string is a fragment the error text must contain, so the rest of the wording may
  // change. NaN has its own row because it compares false with everything and slips through a test
  // such as p < 0 || p > 1. In the last row each 0.6 is valid alone, but together they make 1.2.
  const std::pair<const char*, const char*> refused[] = {
      {"slow", "key=value"},         {"slow=2", "probability"},
      {"drop=-0.1", "probability"},  {"drop=nan", "probability"},
      {"late=0.1", "unknown fault"}, {"delay=-5", "ms"},
      {"seed=x", "whole number"},    {"slow=0.6,drop=0.6", "more than 1"},
  };
  for (const auto& [spec, words] : refused) {
    auto bad = parseFaultPlan(spec);
    ASSERT_FALSE(bad) << spec;
    EXPECT_NE(bad.error().text().find(words), std::string::npos) << bad.error().text();
  }
}

// Starts fresh dice on each call, so two results can differ only through the plan or the
// connection number.
std::vector<Fault> draws(const FaultPlan& plan, std::uint64_t connection, int n) {
  FaultDice dice(plan, connection);
  std::vector<Fault> out;
  for (int i = 0; i < n; ++i) out.push_back(dice.next());
  return out;
}

TEST(FaultDice, RepeatsItsSequenceAndDrawsInProportion) {
  // The four shares add up to 0.5, which leaves 0.5 for Fault::None in the proportions checked
  // below.
  FaultPlan plan{0.1, 0.2, 0.05, 0.15, std::chrono::milliseconds(10), 7};
  EXPECT_EQ(draws(plan, 0, 500), draws(plan, 0, 500));
  EXPECT_NE(draws(plan, 0, 500), draws(plan, 1, 500));  // each connection its own
  FaultPlan other = plan;
  other.seed = 8;
  EXPECT_NE(draws(plan, 0, 500), draws(other, 0, 500));

  std::map<Fault, int> seen;
  constexpr int kDraws = 20000;
  for (Fault f : draws(plan, 3, kDraws)) ++seen[f];
  const std::pair<Fault, double> expected[] = {{Fault::Slow, 0.1},
                                               {Fault::Drop, 0.2},
                                               {Fault::Garbage, 0.05},
                                               {Fault::Disconnect, 0.15},
                                               {Fault::None, 0.5}};
  // The spread of a share of 0.5 over 20000 draws is about 0.0035, so 0.015 leaves room for more
  // than four times that.
  for (const auto& [fault, p] : expected)
    EXPECT_NEAR(seen[fault] / double(kDraws), p, 0.015) << static_cast<int>(fault);

  EXPECT_EQ(draws(FaultPlan{}, 0, 200), std::vector<Fault>(200, Fault::None));

  // A newline inside the garbage would make one bad reply look like two.
  FaultDice dice(plan, 0);
  for (int i = 0; i < 200; ++i) {
    const std::string g = dice.garbage();
    ASSERT_GE(g.size(), 1u);
    ASSERT_LE(g.size(), 32u);
    ASSERT_EQ(g.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace korvel::sim
