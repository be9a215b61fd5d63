/*
 * Compares the rendered metrics text character by character with what Prometheus reads. Hand-built
 * families cover escaping and unusual numbers, while a histogram goes the whole way from observed
 * values through its family to the text. Both end in render, so a change to its format shows up in
 * both tests.
 */
#include "metrics/exposition.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "metrics/histogram.hpp"

namespace korvel::metrics {
namespace {

TEST(Exposition, FamiliesWithHelpTypeLabelsAndEscapes) {
  const std::vector<Family> families = {
      {"korvel_channel_voltage_volts",
       "Measured voltage.\nPer channel \\ output.",
       "gauge",
       {{"", {{"channel", "1"}, {"label", "VDD \"core\"\\1\nx"}}, 3.3},
        {"", {{"channel", "2"}, {"label", ""}}, -0.25}}},
      {"korvel_cycles_total", "Cycles.", "counter", {{"", {}, 12}}},
      {"korvel_odd", "Odd values.", "gauge",
       {{"", {{"k", "nan"}}, std::numeric_limits<double>::quiet_NaN()},
        {"", {{"k", "inf"}}, std::numeric_limits<double>::infinity()},
        {"", {{"k", "big"}}, 1e21}}},
  };
  // In label values the newline, backslash and quote are escaped. A sample without labels gets no
  // braces, but a label with an empty value is still written.
  EXPECT_EQ(render(families),
            "# HELP korvel_channel_voltage_volts Measured voltage.\\nPer channel \\\\ output.\n"
            "# TYPE korvel_channel_voltage_volts gauge\n"
            "korvel_channel_voltage_volts{channel=\"1\",label=\"VDD \\\"core\\\"\\\\1\\nx\"} 3.3\n"
            "korvel_channel_voltage_volts{channel=\"2\",label=\"\"} -0.25\n"
            "# HELP korvel_cycles_total Cycles.\n"
            "# TYPE korvel_cycles_total counter\n"
            "korvel_cycles_total 12\n"
            "# HELP korvel_odd Odd values.\n"
            "# TYPE korvel_odd gauge\n"
            "korvel_odd{k=\"nan\"} NaN\n"
            "korvel_odd{k=\"inf\"} +Inf\n"
            "korvel_odd{k=\"big\"} 1e+21\n");
}

TEST(Histogram, BucketsAreCumulativeWithSumAndCount) {
  // A bound includes its own value: 0.05 and 0.1 give 2 in the first bucket, 0.3 makes 3, 0.7
  // makes 4, and 2.0 is counted under +Inf alone, making 5. The sum is 3.15.
  Histogram h({0.1, 0.5, 1});
  for (double v : {0.05, 0.1, 0.3, 0.7, 2.0}) h.observe(v);
  EXPECT_EQ(render({h.family("korvel_cycle_seconds", "Cycle duration.", {{"device", "A"}})}),
            "# HELP korvel_cycle_seconds Cycle duration.\n"
            "# TYPE korvel_cycle_seconds histogram\n"
            "korvel_cycle_seconds_bucket{device=\"A\",le=\"0.1\"} 2\n"
            "korvel_cycle_seconds_bucket{device=\"A\",le=\"0.5\"} 3\n"
            "korvel_cycle_seconds_bucket{device=\"A\",le=\"1\"} 4\n"
            "korvel_cycle_seconds_bucket{device=\"A\",le=\"+Inf\"} 5\n"
            "korvel_cycle_seconds_sum{device=\"A\"} 3.15\n"
            "korvel_cycle_seconds_count{device=\"A\"} 5\n");
}

}  // namespace
}  // namespace korvel::metrics
