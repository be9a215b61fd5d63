/*
 * Converts between raw bytes and base64 text and cuts long text into lines. Encoding is handed to
 * OpenSSL piece by piece, while decoding works here six bits at a time, so that any departure from
 * the canonical form is refused. The decoder takes no line breaks, so the output of chunkString
 * must lose its CRLFs before it is decoded.
 */
#include "base/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>

namespace korvel {
namespace {

int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64(std::string_view bytes) {
  // One byte more than the text needs, because EVP_EncodeBlock ends each piece with a NUL: the
  // next piece overwrites it and the final resize drops the last one.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  // EVP_EncodeBlock takes an int length: encode in pieces of whole triplets.
  constexpr std::size_t kPiece = 3 * (1 << 20);
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                        reinterpret_cast<const unsigned char*>(bytes.data() + at), int(n)));
  }
  out.resize(written);
  return out;
}

std::string chunkString(std::string_view text, std::size_t width) {
  std::string out;
  out.reserve(text.size() + text.size() / width * 2 + 2);
  for (std::size_t at = 0; at < text.size(); at += width) {
    if (at > 0) out += "\r\n";
    out += text.substr(at, width);
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    const int d = base64Digit(text[i]);
    if (d < 0) return std::nullopt;
    // "QQ==" gives 16 and 16, so acc is 1040; its top 8 of 12 bits are 65, "A".
    acc = (acc << 6) | static_cast<std::uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Only the canonical form: left-over bits are zero, so no two texts give
  // the same bytes.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace korvel
