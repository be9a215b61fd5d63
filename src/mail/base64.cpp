/*
 * Encodes bytes as one unbroken base64 string and, separately, cuts text into CRLF-joined lines,
 * so callers choose whether to wrap.
 */
#include "mail/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace korvel::mail {

std::string base64(std::string_view bytes) {
  // Five bytes need 8 characters; the extra one takes the NUL that EVP_EncodeBlock appends,
  // dropped by the final resize.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  // EVP_EncodeBlock takes an int length: encode in pieces of whole triplets.
  constexpr std::size_t kPiece = 3 * (1 << 20);
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    // Pieces before the last are whole triplets, so padding occurs only at the very end; each
    // piece overwrites the previous NUL.
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                        reinterpret_cast<const unsigned char*>(bytes.data() + at), int(n)));
  }
  out.resize(written);
  return out;
}

std::string chunkString(std::string_view text, std::size_t width) {
  std::string out;
  // width must be above 0: it divides here and is the loop's step.
  out.reserve(text.size() + text.size() / width * 2 + 2);
  for (std::size_t at = 0; at < text.size(); at += width) {
    if (at > 0) out += "\r\n";
    out += text.substr(at, width);
  }
  return out;
}

}  // namespace korvel::mail
