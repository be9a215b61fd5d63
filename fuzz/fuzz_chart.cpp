// Any points (numbers that are not finite, far off the canvas, times out of
// order or at the ends of the clock) and any label bytes must render a
// 640 x 320 chart without crashing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mail/chart.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::mail;
  // The first byte gives the length of a legend text; then the text; the
  // rest is points of 24 bytes: voltage, current (raw doubles) and time
  // (raw nanoseconds). A few dozen points reach every case; more only make
  // each run slower (every segment may cross the whole clipped range).
  if (size < 1) return 0;
  const std::size_t textLen = std::min<std::size_t>(data[0], size - 1);
  const std::string text(reinterpret_cast<const char*>(data) + 1, textLen);
  ChartTexts texts{text, text, text, text, text, text};
  std::vector<ChartPoint> points;
  constexpr std::size_t kMaxPoints = 40;
  for (std::size_t at = 1 + textLen; at + 24 <= size && points.size() < kMaxPoints; at += 24) {
    ChartPoint p;
    std::int64_t ns = 0;
    std::memcpy(&p.Voltage, data + at, 8);
    std::memcpy(&p.Current, data + at + 8, 8);
    std::memcpy(&ns, data + at + 16, 8);
    p.Time = std::chrono::system_clock::time_point(std::chrono::nanoseconds(ns));
    points.push_back(p);
  }
  const Image img = renderChart(points, texts);
  if (img.width() != chart::kWidth || img.height() != chart::kHeight) __builtin_trap();
  return 0;
}
