/*
 * Builds a complete mail as one string: headers, then a multipart/mixed body holding a
 * multipart/related part and, if given, the zipped log. The related part holds the plain and HTML
 * texts as alternatives, followed by the inline chart images. Each level is finished before it is
 * added to the one around it, because adding copies the content as text. Every level has its own
 * random boundary, so nested delimiters cannot be confused. Bodies travel as base64 in short
 * lines, and the subject is encoded where needed.
 */
#include "mail/mime.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <time.h>

#include <array>
#include <atomic>
#include <map>
#include <stdexcept>

#include "base/base64.hpp"

namespace korvel::mail {

namespace {

// Shared by all threads; keeps Message-IDs apart within the process even when two mails carry the
// same timestamp.
std::atomic<std::uint64_t> messageCounter{0};

// A fresh boundary of 60 hexadecimal characters.
std::string randomBoundary() {
  std::array<unsigned char, 30> bytes{};
  // RAND_bytes returns 1 only on success. The exception passes through composeMailTo, so no mail
  // is built with a predictable boundary.
  if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
    throw std::runtime_error("no random bytes for a MIME boundary");
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// One multipart body: parts with their header lines in name order.
class Multipart {
 public:
  const std::string& boundary() const { return boundary_; }

  void add(const std::map<std::string, std::string>& headers, std::string_view content) {
    // The CRLF before a delimiter belongs to the delimiter, not to the preceding content; the
    // first part therefore has none. The empty line after the headers separates them from the
    // content.
    out_ += out_.empty() ? "--" : "\r\n--";
    out_ += boundary_;
    out_ += "\r\n";
    for (const auto& [name, value] : headers) out_ += name + ": " + value + "\r\n";
    out_ += "\r\n";
    out_ += content;
  }

  // Call once, after the last add: the text is moved out. boundary_ stays intact, so callers may
  // pass boundary() and finish() as arguments of one call, whose evaluation order is not fixed.
  std::string finish() {
    out_ += "\r\n--" + boundary_ + "--\r\n";
    return std::move(out_);
  }

 private:
  std::string boundary_ = randomBoundary();
  std::string out_;
};

// base64 keeps UTF-8 text within 7-bit characters, and wrapping keeps long HTML lines within mail
// line limits.
void addBase64TextPart(Multipart& mp, std::string_view mimeType, std::string_view text) {
  mp.add({{"Content-Type", fmt::format("{}; charset=\"utf-8\"", mimeType)},
          {"Content-Transfer-Encoding", "base64"}},
         chunkString(base64(text)));
}

void buildAlternative(Multipart& related, const MailBody& body) {
  Multipart alt;
  // Plain text goes first: alternatives are ordered by rising preference, and mail programs show
  // the last one they can display.
  addBase64TextPart(alt, "text/plain", body.plain);
  addBase64TextPart(alt, "text/html", body.html);
  related.add(
      {{"Content-Type", fmt::format("multipart/alternative; boundary=\"{}\"", alt.boundary())}},
      alt.finish());
}

// The HTML text can show the image of channel 1 as "cid:ch1", which must match this Content-ID.
// img.data has to be base64 already; here it is only wrapped.
void addInlineImage(Multipart& related, const ChannelImage& img) {
  related.add({{"Content-Type", fmt::format("image/png; name=\"ch{}.png\"", img.ch)},
               {"Content-ID", fmt::format("<ch{}>", img.ch)},
               {"Content-Disposition", fmt::format("inline; filename=\"ch{}.png\"", img.ch)},
               {"Content-Transfer-Encoding", "base64"}},
              chunkString(img.data));
}

bool needsEncoding(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x7f || c < 0x20) return true;
  return false;
}

// Characters that stand for themselves inside a Q-encoded word of a header.
bool qPlain(unsigned char c) {
  // "=", "?" and "_" are left out because they have a meaning of their own within an encoded word.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' ||
         c == '*' || c == '+' || c == '-' || c == '/';
}

// Length of the UTF-8 sequence that starts with lead (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
  // 0xC3 gives 2 and 0xE2 gives 3. Continuation bytes and values from 0xF8 up count as single
  // bytes, so the caller moves on even through malformed text.
  if (lead >= 0xf0 && lead < 0xf8) return 4;
  if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

// Plain ASCII, including an empty subject, is returned unchanged. Otherwise the whole subject
// becomes one or more encoded words: "Grüße" gives "=?utf-8?q?Gr=C3=BC=C3=9Fe?=".
std::string encodeSubject(std::string_view subject) {
  // Control characters are encoded too: a line break from a device reply or
  // a setup file must never start a header line of its own.
  if (!needsEncoding(subject)) return std::string(subject);
  constexpr std::string_view kOpen = "=?utf-8?q?", kClose = "?=";
  constexpr std::size_t kMaxWord = 75;
  std::string out, word;
  auto closeWord = [&] {
    if (word.empty()) return;
    // Decoders drop the space between two encoded words; the subject's own spaces survive as "_"
    // inside the words.
    if (!out.empty()) out += ' ';
    out += std::string(kOpen) + word + std::string(kClose);
    word.clear();
  };
  for (std::size_t at = 0; at < subject.size();) {
    // Takes a whole character at a time so that none is split between two words; the minimum stops
    // a sequence cut short at the end of the subject from reading past it.
    const std::size_t n =
        std::min(sequenceLength(static_cast<unsigned char>(subject[at])), subject.size() - at);
    std::string piece;
    for (std::size_t k = 0; k < n; ++k) {
      const auto c = static_cast<unsigned char>(subject[at + k]);
      if (c == ' ')
        piece += '_';
      else if (qPlain(c))
        piece += char(c);
      else
        piece += fmt::format("={:02X}", c);
    }
    // The wrapping takes 12 of the 75 characters, leaving 63 for the content. A four-byte
    // character needs 12, so a piece always fits into a fresh word.
    if (kOpen.size() + word.size() + piece.size() + kClose.size() > kMaxWord) closeWord();
    word += piece;
    at += n;
  }
  closeWord();
  return out;
}

std::string newMessageID(std::string_view sender, std::chrono::system_clock::time_point now) {
  const std::uint64_t n = messageCounter.fetch_add(1) + 1;
  // Stays "localhost" when the sender has no "@" or nothing after it; otherwise the text after the
  // last "@" is used.
  std::string domain = "localhost";
  if (const auto at = sender.rfind('@'); at != std::string_view::npos && at + 1 < sender.size())
    domain = std::string(sender.substr(at + 1));
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return fmt::format("<{}.{}@{}>", ns, n, domain);
}

std::string mailDate(std::chrono::system_clock::time_point at) {
  // Mail dates need English names whatever the user's locale, hence fixed tables instead of
  // locale-dependent formatting.
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Minutes east of UTC. The sign is written separately and the digits come from the absolute
  // value: -210 gives "-0330", where plain division would put a minus into both fields.
  const long off = tm.tm_gmtoff / 60;
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} {}{:02}{:02}",
                     kDays[std::size_t(tm.tm_wday)], tm.tm_mday, kMonths[std::size_t(tm.tm_mon)],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+',
                     std::labs(off) / 60, std::labs(off) % 60);
}

std::string composeMailTo(std::string_view sender, const std::vector<std::string>& recipients,
                          const MailBody& body, std::chrono::system_clock::time_point now) {
  Multipart related;
  // The texts must be added before the images: the first part of multipart/related is by default
  // the document that the others belong to.
  buildAlternative(related, body);
  for (const auto& img : body.charts) addInlineImage(related, img);

  Multipart mixed;
  mixed.add(
      {{"Content-Type", fmt::format("multipart/related; boundary=\"{}\"", related.boundary())}},
      related.finish());
  if (body.attachment)
    mixed.add({{"Content-Type", "application/zip"},
               {"Content-Disposition", "attachment; filename=\"log.zip\""},
               {"Content-Transfer-Encoding", "base64"}},
              chunkString(base64(*body.attachment)));

  std::string to;
  for (const auto& r : recipients) to += (to.empty() ? "" : ", ") + r;
  // The empty line at the end closes the mail headers. Date and Message-ID use the same moment,
  // and the boundary named here must be that of the body appended next.
  std::string out = fmt::format(
      "From: {}\r\nTo: {}\r\nSubject: {}\r\nDate: {}\r\nMessage-ID: {}\r\nMIME-Version: "
      "1.0\r\nContent-Type: multipart/mixed; boundary=\"{}\"\r\n\r\n",
      sender, to, encodeSubject(body.subject), mailDate(now), newMessageID(sender, now),
      mixed.boundary());
  out += mixed.finish();
  return out;
}

}  // namespace korvel::mail
