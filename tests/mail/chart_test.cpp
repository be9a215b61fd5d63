// The channel chart against reviewed golden images, pixel by pixel, plus
// checks of the geometry that do not rely on the golden files.
//
// To regenerate the golden files after an intended change of the drawing:
//   KORVEL_UPDATE_GOLDEN=1 build/tests/mail/mail_tests --gtest_filter='Chart*'
// then look at every changed image in tests/mail/golden/ before committing.
#include "mail/chart.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>

#include "i18n/translator.hpp"
#include "base/base64.hpp"
#include "mail/png.hpp"
#include "png_decode.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace korvel::mail {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;
namespace fs = std::filesystem;

// 2024-03-05 14:07:09 UTC; the tests run with TZ=UTC so labels are fixed.
const Time kStart = Time(std::chrono::seconds(1709647629));

class ChartTest : public ::testing::Test {
 protected:
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
  test::ScopedEnv tz_{"TZ", "UTC"};
};

std::vector<ChartPoint> series(int n, std::chrono::seconds step,
                               const std::function<std::pair<double, double>(int)>& vi) {
  std::vector<ChartPoint> out;
  for (int k = 0; k < n; ++k) {
    auto [v, i] = vi(k);
    out.push_back({v, i, kStart + k * step});
  }
  return out;
}

struct GoldenCase {
  std::string name;
  std::string lang;
  int channel;
  std::vector<ChartPoint> points;
};

std::vector<GoldenCase> goldenCases() {
  std::vector<GoldenCase> cases;
  cases.push_back({"no_data", "en", 1, {}});
  cases.push_back({"no_data_de", "de", 3, {}});
  cases.push_back({"one_point", "en", 2, {{5.0, 0.25, kStart}}});
  // 0..10 V and 0..0.5 A over a minute: the common case.
  cases.push_back({"ramp", "en", 1, series(13, 5s, [](int k) {
                     return std::pair{10.0 * k / 12, 0.5 - 0.5 * k / 12};
                   })});
  // Readings stop for ten minutes (instrument lost) and resume.
  auto gap = series(10, 5s, [](int k) { return std::pair{3.3, 0.1 + 0.01 * k}; });
  for (auto& p : series(10, 5s, [](int k) { return std::pair{3.2, 0.2 - 0.01 * k}; })) {
    p.Time += 600s;
    gap.push_back(p);
  }
  cases.push_back({"gap", "en", 4, gap});
  // Noise around zero and one reading far below the axis.
  cases.push_back({"negative", "en", 1, series(20, 1s, [](int k) {
                     const double v = k == 7 ? -250.0 : (k % 3 - 1) * 0.02;
                     return std::pair{v, (k % 2 ? -0.0004 : 0.0003)};
                   })});
  cases.push_back({"all_zero", "en", 1, series(5, 10s, [](int) { return std::pair{0.0, 0.0}; })});
  // A full buffer of 1000 points of a noisy supply, in German.
  cases.push_back(
      {"dense_de", "de", 2, series(1000, 5s, [](int k) {
         return std::pair{12.0 + 0.3 * std::sin(k / 40.0), 1.5 + 0.4 * std::cos(k / 25.0)};
       })});
  return cases;
}

fs::path goldenPath(const std::string& name) {
  return fs::path(KORVEL_SOURCE_DIR) / "tests/mail/golden" / (name + ".png");
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(ChartTest, MatchesReviewedGoldenImages) {
  const bool update = std::getenv("KORVEL_UPDATE_GOLDEN") != nullptr;
  for (const auto& c : goldenCases()) {
    SCOPED_TRACE(c.name);
    const Translator tr = NewTranslator(c.lang);
    const Image got = renderChart(c.points, chartTexts(&tr, c.channel));
    const std::string png = encodePng(got);
    if (update) {
      std::ofstream(goldenPath(c.name), std::ios::binary) << png;
      continue;
    }
    const auto want = test::decodePng(slurp(goldenPath(c.name)));
    ASSERT_TRUE(want) << "missing or unreadable " << goldenPath(c.name);
    ASSERT_EQ(want->width(), got.width());
    ASSERT_EQ(want->height(), got.height());
    int differ = 0;
    std::string firstDiff;
    for (int y = 0; y < got.height(); ++y)
      for (int x = 0; x < got.width(); ++x)
        if (!(got.at(x, y) == want->at(x, y)) && differ++ == 0)
          firstDiff = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    if (differ > 0) {
      const fs::path actual = fs::temp_directory_path() / ("korvel-chart-" + c.name + ".png");
      std::ofstream(actual, std::ios::binary) << png;
      ADD_FAILURE() << differ << " pixels differ, first at " << firstDiff
                    << "; this run's image is " << actual;
    }
  }
  if (update) GTEST_SKIP() << "golden images rewritten: review them before committing";
}

// Pixels in the rectangle [x0, x1) x [y0, y1) of a colour.
int countIn(const Image& img, Rgb colour, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(img.height(), y1); ++y)
    for (int x = std::max(0, x0); x < std::min(img.width(), x1); ++x) n += img.at(x, y) == colour;
  return n;
}

// Whether the label drawn alone at (x, y) appears in img at the same place:
// within its box, exactly the glyph pixels have the label's colour.
bool showsLabel(const Image& img, int x, int y, const std::string& text, Rgb colour) {
  Image alone(img.width(), img.height(), chart::kBackground);
  addLabel(alone, x, y, text, colour);
  int inked = 0;
  for (int yy = y - kGlyphAscent; yy < y - kGlyphAscent + kGlyphHeight; ++yy)
    for (int xx = x; xx < x + textWidth(text); ++xx) {
      if (xx < 0 || yy < 0 || xx >= img.width() || yy >= img.height()) continue;
      const bool glyph = alone.at(xx, yy) == colour;
      if (glyph != (img.at(xx, yy) == colour)) return false;
      inked += glyph;
    }
  return inked > 0;
}

TEST_F(ChartTest, NoDataIsOnlyTheRedTextOnWhite) {
  const Image img = renderChart({}, chartTexts(nullptr, 1));
  ASSERT_EQ(img.width(), 640);
  ASSERT_EQ(img.height(), 320);
  EXPECT_TRUE(showsLabel(img, 290, 160, "CH1 - no data", chart::kVoltage));
  const int red = countIn(img, chart::kVoltage, 0, 0, 640, 320);
  EXPECT_EQ(red, countIn(img, chart::kVoltage, 290, 149, 290 + 13 * 7, 162));
  EXPECT_EQ(red + countIn(img, chart::kBackground, 0, 0, 640, 320), 640 * 320);
}

TEST_F(ChartTest, GridAxesAndTicksSitWhereTheLayoutSays) {
  const std::vector<ChartPoint> one{{5.0, 0.25, kStart}};
  const Image img = renderChart(one, chartTexts(nullptr, 2));
  for (int y : {40, 96, 152, 208}) {
    EXPECT_EQ(img.at(300, y), chart::kGrid) << y;
    EXPECT_EQ(img.at(574, y), chart::kGrid) << y;
    EXPECT_EQ(img.at(575, y), chart::kBackground) << y;
  }
  EXPECT_EQ(img.at(300, 265), chart::kAxis);
  EXPECT_EQ(img.at(574, 265), chart::kAxis);
  EXPECT_EQ(img.at(65, 40), chart::kAxis);
  EXPECT_EQ(img.at(65, 265), chart::kAxis);
  EXPECT_EQ(img.at(65, 266), chart::kBackground);
  // One point draws no curve.
  EXPECT_EQ(countIn(img, chart::kVoltage, 66, 41, 575, 265), 0);
  EXPECT_EQ(countIn(img, chart::kCurrent, 66, 41, 575, 265), 0);
  // Vmax = 5.5, Imax = 0.275; the labels right-aligned 5 px left of the axis
  // and 5 px right of the plot.
  EXPECT_TRUE(showsLabel(img, 65 - 3 * 7 - 5, 269, "0.0", chart::kVoltageText));
  EXPECT_TRUE(showsLabel(img, 65 - 3 * 7 - 5, 44, "5.5", chart::kVoltageText));
  EXPECT_TRUE(showsLabel(img, 580, 44, "0.275", chart::kCurrentText));
  EXPECT_TRUE(showsLabel(img, 580, 157, "0.138", chart::kCurrentText));
  for (int x : {40, 167, 295, 422, 550})
    EXPECT_TRUE(showsLabel(img, x, 283, "14:07:09", chart::kVoltageText)) << x;
  EXPECT_TRUE(showsLabel(img, 8, 152, "V", chart::kVoltageText));
  EXPECT_TRUE(showsLabel(img, 570, 152, "A", chart::kCurrentText));
  EXPECT_TRUE(showsLabel(img, 310, 300, "Time", chart::kVoltageText));
  EXPECT_TRUE(showsLabel(img, 65, 14, "CH2 V (solid)", chart::kVoltage));
  EXPECT_TRUE(showsLabel(img, 205, 14, "I (dashed)", chart::kCurrent));
}

TEST_F(ChartTest, ScalesAndTickTextsFollowTheLargestValues) {
  struct Case {
    double vPeak, iPeak;
    std::vector<std::string> vTicks, iTicks;
  };
  const std::vector<Case> cases = {
      // Nothing measured: fixed ranges, ticks rounded half to even.
      {0, 0, {"0.0", "0.2", "0.5", "0.8", "1.0"}, {"0.000", "0.025", "0.050", "0.075", "0.100"}},
      {10, 2, {"0.0", "2.8", "5.5", "8.2", "11.0"}, {"0.000", "0.550", "1.100", "1.650", "2.200"}},
      // Just under the thresholds.
      {0.09,
       0.0009,
       {"0.0", "0.2", "0.5", "0.8", "1.0"},
       {"0.000", "0.025", "0.050", "0.075", "0.100"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vPeak);
    const std::vector<ChartPoint> pts{{0, 0, kStart}, {c.vPeak, c.iPeak, kStart + 1s}};
    const Image img = renderChart(pts, chartTexts(nullptr, 1));
    for (int j = 0; j <= 4; ++j) {
      const int y = 265 - 225 * j / 4 + 4;
      const std::string& v = c.vTicks[std::size_t(j)];
      EXPECT_TRUE(showsLabel(img, 65 - textWidth(v) - 5, y, v, chart::kVoltageText)) << v;
      EXPECT_TRUE(showsLabel(img, 580, y, c.iTicks[std::size_t(j)], chart::kCurrentText))
          << c.iTicks[std::size_t(j)];
    }
  }
}

TEST_F(ChartTest, TenVoltPeakReachesRowSixtyOne) {
  const std::vector<ChartPoint> pts{{0, 0, kStart}, {10, 0, kStart + 10s}, {0, 0, kStart + 20s}};
  const Image img = renderChart(pts, chartTexts(nullptr, 1));
  int top = 320;
  for (int y = 41; y < 265 && top == 320; ++y)
    if (countIn(img, chart::kVoltage, 66, y, 640, y + 1) > 0) top = y;
  EXPECT_EQ(top, 61);
  // The peak is at x = 65 + trunc(10 * 510 / 20).
  EXPECT_EQ(img.at(65 + 255, 61), chart::kVoltage);
}

TEST_F(ChartTest, DashesRestartAtEveryPoint) {
  // A flat current of 1 A, Imax = 1.1: y = 265 - trunc(225 / 1.1) = 61.
  // Points 10 px apart: each segment draws its first four pixels and
  // skips four; the last pixel of a segment is the next one's first.
  auto pts = series(4, 1s, [](int) { return std::pair{0.0, 1.0}; });
  const Image img = renderChart(pts, chartTexts(nullptr, 1));
  ASSERT_EQ(65 + 510 / 3, 235);  // x of the second point
  std::string row;
  for (int x = 65; x < 65 + 2 * 170 + 1; ++x) row += img.at(x, 61) == chart::kCurrent ? '#' : '.';
  std::string want;
  for (int seg = 0; seg < 2; ++seg)
    for (int k = 0; k < 170; ++k) want += k % 8 < 4 ? '#' : '.';
  want += '#';
  EXPECT_EQ(row, want);
}

TEST_F(ChartTest, WildValuesAreClippedWithoutFailing) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<ChartPoint>> inputs = {
      {{nan, nan, kStart}, {1, 1, kStart + 1s}, {nan, 0.5, kStart + 2s}},
      {{inf, -inf, kStart}, {-inf, inf, kStart + 1s}},
      {{1e300, -1e300, kStart}, {-1e300, 1e300, kStart + 1s}, {2, 1, kStart + 2s}},
      // Times out of order and far apart.
      {{1, 1, Time::max()}, {2, 2, Time::min()}, {3, 3, kStart}},
  };
  for (const auto& pts : inputs) {
    const Image img = renderChart(pts, chartTexts(nullptr, 1));
    EXPECT_EQ(img.at(65, 265), chart::kAxis);
  }
}

TEST_F(ChartTest, RenderChannelGraphIsBase64OfAPng) {
  const Translator de = NewTranslator("de");
  const std::string b64 = renderChannelGraph(&de, 3, {});
  EXPECT_EQ(b64.find_first_of("\r\n"), std::string::npos);
  const auto png = test::unbase64(b64);
  ASSERT_TRUE(png);
  EXPECT_EQ(base64(*png), b64);
  const auto img = test::decodePng(*png);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width(), 640);
  EXPECT_EQ(img->height(), 320);
  EXPECT_TRUE(showsLabel(*img, 290, 160, "CH3 - keine Daten", chart::kVoltage));
}

}  // namespace
}  // namespace korvel::mail
