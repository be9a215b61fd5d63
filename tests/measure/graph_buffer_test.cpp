/*
 * Checks that GraphBuffer drops a full channel's oldest point without touching the other channels,
 * and that clear leaves an empty snapshot.
 */
#include "measure/graph_buffer.hpp"

#include <gtest/gtest.h>

namespace korvel {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(GraphBuffer, KeepsTheNewestPointsOfEachChannel) {
  GraphBuffer buffer;
  const system_clock::time_point t0{};
  // 1001 points are one more than a channel keeps, so just the one with voltage 0.0 falls out.
  for (int i = 0; i < 1001; ++i) buffer.append(1, {double(i), 0.5, t0 + seconds(i)});
  buffer.append(2, {7.0, 0.7, t0});

  const auto points = buffer.snapshot();
  ASSERT_EQ(points.at(1).size(), GraphBuffer::maxPoints);
  EXPECT_EQ(points.at(1).front().Voltage, 1.0);  // the first point went
  EXPECT_EQ(points.at(1).back().Voltage, 1000.0);
  EXPECT_EQ(points.at(1).back().Time, t0 + seconds(1000));
  ASSERT_EQ(points.at(2).size(), 1u);
  EXPECT_EQ(points.at(2).front().Current, 0.7);

  buffer.clear();
  EXPECT_TRUE(buffer.snapshot().empty());
}

}  // namespace
}  // namespace korvel
