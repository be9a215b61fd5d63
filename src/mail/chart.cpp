/*
 * Scales a channel's readings to pixels and paints them in layers: grid, axes, labels, the voltage
 * curve, then the current curve, so later strokes cover earlier ones. Time runs from the first
 * point to the last, and voltage and current each have their own scale starting at 0 on the bottom
 * axis. Coordinates are clamped or left out before drawing, which keeps odd readings from breaking
 * the chart. The finished raster is then packed as PNG and base64 text.
 */
#include "mail/chart.hpp"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "i18n/translator.hpp"
#include "base/base64.hpp"
#include "mail/png.hpp"

namespace korvel::mail {

using namespace chart;

namespace {

// Mapped coordinates are kept within this distance of the canvas, so a wild
// reading costs a bounded line; on the canvas nothing changes.
constexpr double kFarOff = 32767;

// trunc toward zero; none for a value that is not a number.
std::optional<int> truncated(double v) {
  // Must come before the clamp, which lets NaN through; converting NaN to int is undefined.
  if (std::isnan(v)) return std::nullopt;
  return static_cast<int>(std::trunc(std::clamp(v, -kFarOff, kFarOff)));
}

// The largest value, at least 0; values that are not numbers do not count.
double largest(std::span<const ChartPoint> points, double ChartPoint::*field) {
  // Starting at 0 makes an all-negative channel return 0, and a comparison with NaN is false, so
  // NaN is skipped.
  double m = 0;
  for (const auto& p : points)
    if (p.*field > m) m = p.*field;
  return m;
}

std::string clockTime(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "--:--:--";
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Seconds from a to b; in floating point where the exact difference would
// overflow.
double secondsBetween(std::chrono::system_clock::time_point a,
                      std::chrono::system_clock::time_point b) {
  using Seconds = std::chrono::duration<double>;
  std::chrono::system_clock::rep d = 0;
  if (!__builtin_sub_overflow(b.time_since_epoch().count(), a.time_since_epoch().count(), &d))
    return Seconds(std::chrono::system_clock::duration(d)).count();
  return Seconds(b.time_since_epoch()).count() - Seconds(a.time_since_epoch()).count();
}

// Pixel position of one reading. The coordinates are optional one by one, so a NaN voltage
// interrupts the voltage curve but leaves the current curve whole.
struct Mapped {
  std::optional<int> x, yV, yI;
};

}  // namespace

ChartTexts chartTexts(const Translator* tr, int channel) {
  return {
      .noData = TrF(tr, "email.chart.nodata", channel),
      .voltageAxis = Tr(tr, "email.chart.voltagelabel"),
      .currentAxis = Tr(tr, "email.chart.currentlabel"),
      .timeAxis = Tr(tr, "email.chart.timelabel"),
      .legendVoltage = TrF(tr, "email.chart.legendvoltage", channel),
      .legendCurrent = Tr(tr, "email.chart.legendcurrent"),
  };
}

Image renderChart(std::span<const ChartPoint> points, const ChartTexts& texts) {
  Image img(kWidth, kHeight, kBackground);
  if (points.empty()) {
    addLabel(img, kWidth / 2 - 30, kHeight / 2, texts.noData, kVoltage);
    return img;
  }

  const auto first = points.front().Time;
  double span = secondsBetween(first, points.back().Time);
  // A single point, or points that share one time, would otherwise divide by zero when x is
  // computed.
  if (span == 0) span = 1;
  // A tenth of headroom keeps the peak below the top edge: a 12 V maximum gives a scale of 13.2 V.
  // An idle channel falls back to 1 V, and below to 0.1 A, instead of dividing by zero or
  // magnifying noise.
  double vMax = 1.1 * largest(points, &ChartPoint::Voltage);
  if (vMax < 0.1) vMax = 1;
  double iMax = 1.1 * largest(points, &ChartPoint::Current);
  if (iMax < 0.001) iMax = 0.1;

  const int axisY = kTop + kPlotHeight;
  // Five lines at y 40, 96, 152, 208 and 265; the axis drawn next covers the last one.
  for (int j = 0; j <= 4; ++j)
    drawLine(img, kLeft, kTop + kPlotHeight * j / 4, kLeft + kPlotWidth - 1,
             kTop + kPlotHeight * j / 4, kGrid);
  drawLine(img, kLeft, axisY, kLeft + kPlotWidth - 1, axisY, kAxis);
  drawLine(img, kLeft, kTop, kLeft, axisY, kAxis);

  // Both scales share these five heights. With a 13.2 V scale the left side reads 0.0, 3.3, 6.6,
  // 9.9 and 13.2; textWidth aligns those labels to the right, against the axis.
  for (int j = 0; j <= 4; ++j) {
    const int y = axisY - kPlotHeight * j / 4 + 4;
    const std::string volts = fmt::format("{:.1f}", j * vMax * 0.25);
    addLabel(img, kLeft - textWidth(volts) - 5, y, volts, kVoltageText);
    addLabel(img, kLeft + kPlotWidth + 5, y, fmt::format("{:.3f}", j * iMax * 0.25), kCurrentText);
  }
  addLabel(img, 8, kTop + kPlotHeight / 2, texts.voltageAxis, kVoltageText);
  addLabel(img, kLeft + kPlotWidth - 5, kTop + kPlotHeight / 2, texts.currentAxis, kCurrentText);

  const std::size_t count = points.size();
  for (std::size_t j = 0; j <= 4; ++j) {
    // Quarter steps through the points by index: 10 points give 0, 2, 5, 7 and 9. The last step is
    // set apart because count * 4 / 4 would lie one past the end.
    const std::size_t index = j == 4 ? count - 1 : count * j / 4;
    addLabel(img, kLeft + kPlotWidth * int(j) / 4 - 25, axisY + 18, clockTime(points[index].Time),
             kVoltageText);
  }
  addLabel(img, kLeft + kPlotWidth / 2 - 10, kTop + kPlotHeight + 35, texts.timeAxis, kVoltageText);
  addLabel(img, kLeft, 14, texts.legendVoltage, kVoltage);
  addLabel(img, kLeft + 140, 14, texts.legendCurrent, kCurrent);

  std::vector<Mapped> mapped;
  mapped.reserve(count);
  for (const auto& p : points) {
    const double t = secondsBetween(first, p.Time);
    // x is relative to the first point, so the curve runs from pixel 65 to 575. Vertically, 12 V
    // on a 13.2 V scale is 204 pixels above the axis, at y 61; negative readings fall below the
    // axis.
    auto x = truncated(t * kPlotWidth / span);
    auto dv = truncated(p.Voltage * kPlotHeight / vMax);
    auto di = truncated(p.Current * kPlotHeight / iMax);
    mapped.push_back({x ? std::optional(kLeft + *x) : std::nullopt,
                      dv ? std::optional(axisY - *dv) : std::nullopt,
                      di ? std::optional(axisY - *di) : std::nullopt});
  }
  // Each segment needs both ends, so a missing value leaves a gap on either side of it. A single
  // point draws no curve.
  for (std::size_t k = 1; k < count; ++k) {
    const Mapped& a = mapped[k - 1];
    const Mapped& b = mapped[k];
    if (a.x && b.x && a.yV && b.yV) drawLine(img, *a.x, *a.yV, *b.x, *b.yV, kVoltage);
  }
  for (std::size_t k = 1; k < count; ++k) {
    const Mapped& a = mapped[k - 1];
    const Mapped& b = mapped[k];
    if (a.x && b.x && a.yI && b.yI) drawDashedLine(img, *a.x, *a.yI, *b.x, *b.yI, kCurrent);
  }
  return img;
}

// The result has no line breaks; the mail composer wraps it. Without points it still yields an
// image, the no-data chart.
std::string renderChannelGraph(const Translator* tr, int channel,
                               std::span<const ChartPoint> points) {
  return base64(encodePng(renderChart(points, chartTexts(tr, channel))));
}

}  // namespace korvel::mail
