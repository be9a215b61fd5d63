/*
 * Encodes a canvas as PNG bytes in memory through libpng's simplified write API, handing it the
 * packed RGB rows directly.
 */
#include "mail/png.hpp"

#include <png.h>

namespace korvel::mail {

std::string encodePng(const Image& img) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(img.width());
  image.height = static_cast<png_uint_32>(img.height());
  image.format = PNG_FORMAT_RGB;
  const png_int_32 stride = img.width() * 3;
  png_alloc_size_t size = 0;
  // First pass measures, second writes.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, img.pixels().data(), stride, nullptr))
    return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, img.pixels().data(), stride,
                                 nullptr)) {
    png_image_free(&image);
    return {};
  }
  // The second pass leaves in size the bytes it wrote, and the string is cut to that.
  out.resize(size);
  return out;
}

}  // namespace korvel::mail
