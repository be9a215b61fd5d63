#pragma once
// The live chart buffer of a logging run: the newest points of each channel,
// read by the graph and by the e-mail report.
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <shared_mutex>
#include <vector>

namespace korvel {

struct ChannelData {
  double Voltage = 0;
  double Current = 0;
  std::chrono::system_clock::time_point Time;
};

class GraphBuffer {
 public:
  static constexpr std::size_t maxPoints = 1000;  // per channel

  // Appends to the channel's list; beyond maxPoints the oldest points go.
  void append(int ch, const ChannelData& point);
  void clear();
  // Channel → its points, oldest first.
  std::map<int, std::vector<ChannelData>> snapshot() const;

 private:
  mutable std::shared_mutex graphMu;
  std::map<int, std::deque<ChannelData>> graphData;
};

}  // namespace korvel
