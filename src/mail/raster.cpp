/*
 * Draws lines and text into a packed RGB buffer. All drawing ends in Image::set, which drops
 * pixels outside the canvas, so the callers need no clipping. Solid and dashed lines share one
 * stepping routine and differ only in the callback that receives each point and its step number.
 */
#include "mail/raster.hpp"

#include <array>
#include <cstdlib>

namespace korvel::mail {

namespace {

// One entry per character from 32 to 126, 95 in all, with one byte per pixel row.
constexpr std::array<std::array<std::uint8_t, kGlyphHeight>, 95> kGlyphs = {{
#include "mail/font7x13.inc"
}};

// Visits every step of the line from (x0, y0) to (x1, y1), end points
// included; per step the error term moves x, y or both one toward the end.
template <class Plot>
void bresenham(int x0, int y0, int x1, int y1, Plot plot) {
  const long dx = std::labs(long(x1) - x0);
  const long dy = -std::labs(long(y1) - y0);
  const int sx = x0 < x1 ? 1 : -1;
  const int sy = y0 < y1 ? 1 : -1;
  long err = dx + dy;
  for (long step = 0;; ++step) {
    plot(x0, y0, step);
    if (x0 == x1 && y0 == y1) break;
    // Both tests use the error from before this step. From (0,0) to (3,1), dx is 3, dy is -1 and
    // err starts at 2, which visits (0,0), (1,0), (2,1) and (3,1).
    const long e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// A segment that lies wholly beside the canvas draws nothing; skipping it
// keeps far-off points (wild readings) cheap.
bool besideCanvas(const Image& img, int x0, int y0, int x1, int y1) {
  return (x0 < 0 && x1 < 0) || (y0 < 0 && y1 < 0) || (x0 >= img.width() && x1 >= img.width()) ||
         (y0 >= img.height() && y1 >= img.height());
}

}  // namespace

Image::Image(int width, int height, Rgb fill)
    : width_(width), height_(height), pixels_(std::size_t(width) * std::size_t(height) * 3) {
  for (std::size_t i = 0; i < pixels_.size(); i += 3) {
    pixels_[i] = fill.r;
    pixels_[i + 1] = fill.g;
    pixels_[i + 2] = fill.b;
  }
}

void Image::set(int x, int y, Rgb colour) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  const std::size_t i = (std::size_t(y) * std::size_t(width_) + std::size_t(x)) * 3;
  pixels_[i] = colour.r;
  pixels_[i + 1] = colour.g;
  pixels_[i + 2] = colour.b;
}

// Unlike set, this does not check the range: x and y must lie on the canvas.
Rgb Image::at(int x, int y) const {
  const std::size_t i = (std::size_t(y) * std::size_t(width_) + std::size_t(x)) * 3;
  return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
}

void addLabel(Image& img, int x, int y, std::string_view text, Rgb colour) {
  const int top = y - kGlyphAscent;
  for (unsigned char c : text) {
    if (c >= 32 && c <= 126) {
      const auto& glyph = kGlyphs[c - 32];
      // Bit 0x80 is the leftmost column; with 7 columns the lowest bit is not looked at.
      for (int row = 0; row < kGlyphHeight; ++row)
        for (int col = 0; col < kGlyphWidth; ++col)
          if (glyph[std::size_t(row)] & (0x80 >> col)) img.set(x + col, top + row, colour);
    }
    x += kGlyphWidth;
  }
}

void drawLine(Image& img, int x0, int y0, int x1, int y1, Rgb colour) {
  if (besideCanvas(img, x0, y0, x1, y1)) return;
  bresenham(x0, y0, x1, y1, [&](int x, int y, long) { img.set(x, y, colour); });
}

void drawDashedLine(Image& img, int x0, int y0, int x1, int y1, Rgb colour) {
  if (besideCanvas(img, x0, y0, x1, y1)) return;
  bresenham(x0, y0, x1, y1, [&](int x, int y, long step) {
    // Steps count from (x0, y0), so swapping the end points can shift the dashes.
    if (step % 8 < 4) img.set(x, y, colour);
  });
}

}  // namespace korvel::mail
