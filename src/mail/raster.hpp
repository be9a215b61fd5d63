#pragma once
// A small opaque RGB canvas with the drawing operations of the chart: solid
// and dashed Bresenham lines and text in a 7x13 bitmap font. Every operation
// silently skips pixels outside the canvas.
#include <cstdint>
#include <string_view>
#include <vector>

namespace korvel::mail {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

class Image {
 public:
  Image(int width, int height, Rgb fill);

  int width() const { return width_; }
  int height() const { return height_; }
  void set(int x, int y, Rgb colour);
  Rgb at(int x, int y) const;
  // Rows top to bottom, three bytes per pixel.
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> pixels_;
};

// Font metrics: every character advances 7 pixels; a line is 13 pixels high,
// 11 above the baseline and 2 below.
inline constexpr int kGlyphWidth = 7;
inline constexpr int kGlyphAscent = 11;
inline constexpr int kGlyphHeight = 13;

// Width of text in pixels: 7 per byte.
inline int textWidth(std::string_view text) {
  return kGlyphWidth * static_cast<int>(text.size());
}

// Draws text with the left end of its baseline at (x, y). Bytes outside
// printable ASCII take their place but draw nothing.
void addLabel(Image& img, int x, int y, std::string_view text, Rgb colour);

// Both end points and every step between them.
void drawLine(Image& img, int x0, int y0, int x1, int y1, Rgb colour);

// The same steps, four drawn and four skipped, starting with a drawn pixel.
void drawDashedLine(Image& img, int x0, int y0, int x1, int y1, Rgb colour);

}  // namespace korvel::mail
