#pragma once
// The MIME document of every mail: mixed → related → alternative (text and
// HTML, base64), inline chart images by Content-ID, an optional log.zip.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::mail {

// A chart ready for a mail: the channel and the base64 text of its PNG.
struct ChannelImage {
  int ch = 0;
  std::string data;
};

struct MailBody {
  std::string subject;
  std::string plain;
  std::string html;
  std::vector<ChannelImage> charts;       // inline, referenced as cid:ch<n>
  std::optional<std::string> attachment;  // zip bytes, sent as log.zip
};

// The whole message: header lines, then the mixed body.
std::string composeMailTo(std::string_view sender, const std::vector<std::string>& recipients,
                          const MailBody& body, std::chrono::system_clock::time_point now);

// The subject as it goes into the header: unchanged when plain printable
// ASCII, otherwise RFC 2047 encoded words (utf-8, Q encoding, at most 75
// characters each, never splitting a character).
std::string encodeSubject(std::string_view subject);

// "<ns.counter@domain>": the domain is what follows the sender's last "@",
// or localhost. The counter is program-wide; the first message gets 1.
std::string newMessageID(std::string_view sender, std::chrono::system_clock::time_point now);

// RFC 1123 with numeric zone in local time: "Tue, 05 Mar 2024 14:07:09 +0100".
std::string mailDate(std::chrono::system_clock::time_point at);

}  // namespace korvel::mail
