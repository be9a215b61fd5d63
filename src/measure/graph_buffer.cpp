/*
 * Collects chart points per channel behind a reader-writer lock and hands out copies, so readers
 * can work on them while the measurement goes on.
 */
#include "measure/graph_buffer.hpp"

#include <mutex>

namespace korvel {

void GraphBuffer::append(int ch, const ChannelData& point) {
  std::unique_lock lock(graphMu);
  // A channel's list is created by its first point.
  auto& points = graphData[ch];
  points.push_back(point);
  while (points.size() > maxPoints) points.pop_front();
}

void GraphBuffer::clear() {
  std::unique_lock lock(graphMu);
  graphData.clear();
}

std::map<int, std::vector<ChannelData>> GraphBuffer::snapshot() const {
  std::shared_lock lock(graphMu);
  std::map<int, std::vector<ChannelData>> copy;
  for (const auto& [ch, points] : graphData) copy[ch].assign(points.begin(), points.end());
  return copy;
}

}  // namespace korvel
