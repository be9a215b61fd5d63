/*
 * Reads mail charts back for the tests in two independent steps, base64 text to bytes and PNG
 * bytes to an RGB canvas, where input that cannot be read gives an empty optional.
 */
#include "png_decode.hpp"

#include <png.h>

#include <string>
#include <vector>

namespace korvel::test {

std::optional<Image> decodePng(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  Image out(int(image.width), int(image.height), Rgb{});
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      // Rows are packed without gaps, three bytes a pixel: at width 640, pixel (2, 1) starts at
      // (640 + 2) * 3 = 1926.
      const std::size_t i = (std::size_t(y) * image.width + std::size_t(x)) * 3;
      out.set(x, y, {rgb[i], rgb[i + 1], rgb[i + 2]});
    }
  return out;
}

std::optional<std::string> unbase64(std::string_view text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto v = alphabet.find(c);
    if (v == std::string::npos) return std::nullopt;
    // For "Zg==", 25 and 32 give 1632 in 12 bits; shifted right by 4 that is 102, the letter f.
    acc = (acc << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace korvel::test
