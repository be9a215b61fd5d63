#include <gtest/gtest.h>

#include "measure/mode_reader.hpp"

namespace korvel {
namespace {

struct Case {
  double v, i, setV, setI;
  const char* mode;
};

TEST(ModeFromSetpoints, CurrentAtItsLimitWithTheVoltageBelowMeansConstantCurrent) {
  const Case cases[] = {
      {4.5, 0.99, 5, 1, "CC"},    {4.98, 0.99, 5, 1, "CV"},  // within the 0.05 V margin of 1 %
      {4.94, 0.99, 5, 1, "CC"},                              // just outside it
      {0.5, 0.979, 1, 1, "CC"},    // small settings: a margin of 0.03 V and 2 % + 2 mA
      {0.975, 0.979, 1, 1, "CV"},  // within 0.03 V
      {0.5, 0.977, 1, 1, "CV"},    // current below its limit
      {4.5, 0.99, 5, 0, "CV"},     // no current limit set
      {4.5, 0.99, 0, 1, ""},       // no voltage set
      {4.5, 0.99, -1, 1, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(modeFromSetpoints(c.v, c.i, c.setV, c.setI), c.mode)
        << c.v << " V, " << c.i << " A at " << c.setV << " V / " << c.setI << " A";
}

}  // namespace
}  // namespace korvel
