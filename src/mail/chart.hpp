#pragma once
// The chart of one channel for the e-mail report: voltage (solid red) and
// current (dashed blue) over time, 640 x 320 pixels, drawn by hand on a
// raster and sent as a base64 PNG.
#include <chrono>
#include <span>
#include <string>

#include "mail/raster.hpp"

namespace korvel {
class Translator;
}

namespace korvel::mail {

struct ChartPoint {
  double Voltage = 0;  // V
  double Current = 0;  // A
  std::chrono::system_clock::time_point Time;
};

// The chart's texts in the user's language, channel number filled in.
struct ChartTexts {
  std::string noData;         // "CH1 - no data"
  std::string voltageAxis;    // "V"
  std::string currentAxis;    // "A"
  std::string timeAxis;       // "Time"
  std::string legendVoltage;  // "CH1 V (solid)"
  std::string legendCurrent;  // "I (dashed)"
};
ChartTexts chartTexts(const Translator* tr, int channel);

namespace chart {
inline constexpr int kWidth = 640;
inline constexpr int kHeight = 320;
inline constexpr int kTop = 40;
inline constexpr int kBottom = 55;
inline constexpr int kLeft = 65;
inline constexpr int kRight = 65;
inline constexpr int kPlotWidth = kWidth - kLeft - kRight;    // 510
inline constexpr int kPlotHeight = kHeight - kTop - kBottom;  // 225

inline constexpr Rgb kBackground{255, 255, 255};
inline constexpr Rgb kGrid{220, 220, 220};
inline constexpr Rgb kAxis{100, 100, 100};
inline constexpr Rgb kVoltage{229, 57, 53};
inline constexpr Rgb kCurrent{30, 136, 229};
inline constexpr Rgb kVoltageText{50, 50, 50};
inline constexpr Rgb kCurrentText{100, 100, 100};
}  // namespace chart

// The chart on a canvas; points in time order, possibly none (the no-data
// chart). Times are labelled in local time. Never fails: values that are not
// finite or lie far off the canvas are clipped.
Image renderChart(std::span<const ChartPoint> points, const ChartTexts& texts);

// renderChart in the translator's language, as base64 of the PNG file.
std::string renderChannelGraph(const Translator* tr, int channel,
                               std::span<const ChartPoint> points);

}  // namespace korvel::mail
