// The building blocks of the mail document: base64 and its line cutting, the
// subject's encoded words, message ids, the date header, dot-stuffing and the
// order of the MIME parts. What a mail client makes of a whole message is
// checked against a real server in tests/system/test_mail.py.
#include "mail/mime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <regex>

#include "base/base64.hpp"
#include "mail/smtp.hpp"
#include "support/scoped_env.hpp"

namespace korvel::mail {
namespace {

using Time = std::chrono::system_clock::time_point;
using ::testing::HasSubstr;
using ::testing::Not;

// One, two and three input bytes leave two, one and no padding characters. The bytes ff fe 00
// regroup into the six-bit values 63, 63, 56 and 0, which reach the far end of the alphabet. That
// string is built with an explicit length of 3, because a plain literal would stop at its NUL
// byte.
TEST(Base64Test, StandardAlphabetWithPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(base64(in), out) << in;
    EXPECT_EQ(base64Decode(out), in) << out;
  }
  // Only the canonical form decodes: "Zh==" carries a bit "Zg==" does not.
  for (const char* bad : {"Zg=", "Zh==", "Z===", "Zm9v!A==", "Zm 9v"})
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
}

// A break stands only between two lines, so exactly 76 characters get none, 77 leave one character
// on a second line, and 152 give two full lines with a single break between them.
TEST(Base64Test, ChunkStringCutsIntoLinesOf76WithoutTrailingBreak) {
  const std::string s76(76, 'a'), s77(77, 'b'), s152(152, 'c');
  EXPECT_EQ(chunkString(""), "");
  EXPECT_EQ(chunkString(s76), s76);
  EXPECT_EQ(chunkString(s77), std::string(76, 'b') + "\r\nb");
  EXPECT_EQ(chunkString(s152), std::string(76, 'c') + "\r\n" + std::string(76, 'c'));
}

// Decodes RFC 2047 Q-encoded words separated by single spaces.
std::string decodeWords(const std::string& header, std::vector<std::string>* words = nullptr) {
  std::string out;
  std::size_t at = 0;
  while (at < header.size()) {
    // The prefix =?utf-8?q? is 10 characters long. The search has to start behind it, because a
    // word whose text begins with an escape, such as =?utf-8?q?=C3, already contains the end
    // mark's two characters at offset 9.
    const std::size_t end = header.find("?=", at + 10);
    const std::string word = header.substr(at, end + 2 - at);
    if (words) words->push_back(word);
    EXPECT_TRUE(word.starts_with("=?utf-8?q?")) << word;
    // The bound k + 2 leaves out the closing two characters of the word.
    for (std::size_t k = 10; k + 2 < word.size(); ++k) {
      if (word[k] == '_')
        out += ' ';
      else if (word[k] == '=') {
        // An escape is an equals sign and two hex digits, so =C3 gives the single byte 0xc3.
        // Characters are put together only in the output, byte by byte.
        out += char(std::stoi(word.substr(k + 1, 2), nullptr, 16));
        k += 2;
      } else
        out += word[k];
    }
    at = end + 2;
    // The space between two words is a separator and is not part of the text. A space that belongs
    // to the subject arrives as an underscore or an escape inside a word.
    if (at < header.size()) {
      EXPECT_EQ(header[at], ' ');
      ++at;
    }
  }
  return out;
}

// Whether bytes are whole UTF-8 sequences.
bool wholeUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence. For the euro sign, e2 82 ac, the lead e2
    // gives 3 and two continuation bytes have to follow; cut off after 82, the sequence would run
    // past the end and the result is false.
    const std::size_t n = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(SubjectTest, PlainAsciiStaysAsItIs) {
  EXPECT_EQ(encodeSubject("SCPI Log 2024-03-05 - ACME,PSU (a=b?) _x_"),
            "SCPI Log 2024-03-05 - ACME,PSU (a=b?) _x_");
}

// The last subject is 70 times a two-byte and a three-byte character, 350 bytes in all. Escaped
// they take 1050 characters, while a word of 75 has room for 63 between prefix and end mark, so at
// least 17 words are needed and the cuts must fall between characters.
TEST(SubjectTest, OtherTextBecomesEncodedWordsThatReadBack) {
  const std::vector<std::string> subjects = {
      "⚠ Warning: Überstrom",
      "[Platine Ä] SCPI-Log 2024-03-05 - Gerät = 1? _ok_",
      std::string(40, 'x') + std::string(60, '\xc3'),  // stray bytes
      [] {
        std::string s;
        for (int i = 0; i < 70; ++i) s += "ä€";
        return s;
      }(),
  };
  for (const auto& subject : subjects) {
    SCOPED_TRACE(subject);
    const std::string header = encodeSubject(subject);
    std::vector<std::string> words;
    EXPECT_EQ(decodeWords(header, &words), subject);
    for (const auto& word : words) {
      // RFC 2047 allows an encoded word at most 75 characters, its prefix and end mark included.
      EXPECT_LE(word.size(), 75u) << word;
      // Each word must decode to whole characters by itself, since a reader may decode the words
      // one at a time. The subject with the stray c3 bytes is not UTF-8 to begin with, so for it
      // only the length and the round trip count.
      if (wholeUtf8(subject)) {
        EXPECT_TRUE(wholeUtf8(decodeWords(word))) << word;
      }
    }
  }
}

// A raw line break in the subject would end the header line and turn the rest into a Bcc header.
// Encoded, the break stays part of the subject's text and reads back unchanged.
TEST(SubjectTest, LineBreaksCannotStartAHeaderOfTheirOwn) {
  const std::string header = encodeSubject("SCPI Log - ACME\r\nBcc: someone@else.example");
  EXPECT_EQ(header.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(decodeWords(header), "SCPI Log - ACME\r\nBcc: someone@else.example");
}

TEST(MessageIdTest, DomainFromTheSenderAndARisingCounter) {
  // The id starts with the nanoseconds since the epoch, so the time is given to the last digit.
  // This conversion compiles only where system_clock counts in nanoseconds.
  const Time now(std::chrono::nanoseconds(1709647629123456789));
  // The domain is what follows the last @. Without an @, or with nothing behind it, localhost
  // takes its place.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lab@mail.example", "mail.example"},
      {"nobody", "localhost"},
      {"trailing@", "localhost"},
      {"a@b@c.example", "c.example"}};
  const std::regex shape(R"(<1709647629123456789\.(\d+)@(.*)>)");
  // No start value is assumed for the counter. The first id only sets the base, and each later one
  // must be exactly one higher.
  long previous = -1;
  for (const auto& [sender, domain] : cases) {
    std::smatch m;
    const std::string id = newMessageID(sender, now);
    ASSERT_TRUE(std::regex_match(id, m, shape)) << id;
    EXPECT_EQ(m[2], domain);
    const long n = std::stol(m[1]);
    if (previous >= 0) {
      EXPECT_EQ(n, previous + 1);
    }
    previous = n;
  }
}

TEST(MailDateTest, Rfc1123WithNumericZoneInLocalTime) {
  const Time at(std::chrono::seconds(1709644029));  // 2024-03-05 13:07:09 UTC
  // POSIX zone strings count westward, so the signs look reversed: CET-1 lies one hour east and
  // prints +0100, while EST5 turns 13:07 into 08:07 with -0500.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"UTC0", "Tue, 05 Mar 2024 13:07:09 +0000"},
      {"CET-1", "Tue, 05 Mar 2024 14:07:09 +0100"},
      {"EST5", "Tue, 05 Mar 2024 08:07:09 -0500"},
      {"IST-5:30", "Tue, 05 Mar 2024 18:37:09 +0530"}};
  for (const auto& [tz, want] : cases) {
    test::ScopedEnv zone("TZ", tz);
    // The C library keeps the zone it read last, so it has to be told after TZ changes.
    tzset();
    EXPECT_EQ(mailDate(at), want) << tz;
  }
  // By now the last zone variable has left its scope. Reading TZ once more keeps the IST offset
  // from reaching later tests.
  tzset();
}

TEST(ComposeTest, HeaderAndPartsInTheirOrder) {
  // The hundred characters of chart 3 must come out as lines of 76 and 24, while chart 1 fits on
  // one line.
  MailBody body{"Test", "plain ✓", "<p>html</p>", {{1, "AAAA"}, {3, std::string(100, 'B')}}, {}};
  const std::string msg =
      composeMailTo("lab@mail.example", {"a@x.example", "b@x.example"}, body, Time());
  // The nesting is mixed around related around alternative: the two texts are innermost, the
  // charts follow in related. The epoch as time makes the message id start with 0, and the date is
  // matched by shape only because it depends on the local zone.
  const std::regex header(
      "From: lab@mail.example\r\nTo: a@x.example, b@x.example\r\nSubject: Test\r\nDate: "
      "[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r\n"
      "Message-ID: <0\\.\\d+@mail\\.example>\r\nMIME-Version: 1\\.0\r\nContent-Type: "
      "multipart/mixed; boundary=\"([0-9a-f]{60})\"\r\n\r\n--([0-9a-f]{60})\r\n"
      "Content-Type: multipart/related; boundary=\"([0-9a-f]{60})\"\r\n\r\n--([0-9a-f]{60})\r\n"
      "Content-Type: multipart/alternative; boundary=\"([0-9a-f]{60})\"\r\n\r\n--([0-9a-f]{60})\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n\r\n"
      "cGxhaW4g4pyT\r\n--([0-9a-f]{60})\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-Type: text/html; charset=\"utf-8\"\r\n\r\n"
      "PHA\\+aHRtbDwvcD4=\r\n--([0-9a-f]{60})--\r\n\r\n--([0-9a-f]{60})\r\n"
      "Content-Disposition: inline; filename=\"ch1.png\"\r\nContent-ID: <ch1>\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-Type: image/png; name=\"ch1.png\"\r\n\r\n"
      "AAAA\r\n--([0-9a-f]{60})\r\n"
      "Content-Disposition: inline; filename=\"ch3.png\"\r\nContent-ID: <ch3>\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-Type: image/png; name=\"ch3.png\"\r\n\r\n"
      "B{76}\r\nB{24}\r\n--([0-9a-f]{60})--\r\n\r\n--([0-9a-f]{60})--\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(msg, m, header)) << msg;
  const std::string mixed = m[1], related = m[3], alternative = m[5];
  EXPECT_NE(mixed, related);
  EXPECT_NE(related, alternative);
  // Captures 1, 3 and 5 are the boundaries as declared; the others are the places where they are
  // used. Number 2 opens the mixed body and 12 closes it.
  EXPECT_EQ(m[2], mixed);
  EXPECT_EQ(m[12], mixed);
  // Related is opened by 4, separated before each chart by 9 and 10, and closed by 11.
  for (int i : {4, 9, 10, 11}) EXPECT_EQ(m[i], related) << i;
  for (int i : {6, 7, 8}) EXPECT_EQ(m[i], alternative) << i;
}

TEST(ComposeTest, AttachmentIsTheSecondPartOfTheMixedBody) {
  // The 100 bytes become 136 base64 characters, more than one line, so the test also sees that the
  // attachment is cut into lines.
  MailBody body{"S", "p", "h", {}, std::string(100, '\x01')};
  const std::string msg = composeMailTo("s@x", {"r@x"}, body, Time());
  EXPECT_THAT(msg, HasSubstr("\r\nContent-Disposition: attachment; filename=\"log.zip\"\r\n"
                             "Content-Transfer-Encoding: base64\r\nContent-Type: application/zip"
                             "\r\n\r\n" +
                             chunkString(base64(*body.attachment)) + "\r\n--"));
  body.attachment.reset();
  EXPECT_THAT(composeMailTo("s@x", {"r@x"}, body, Time()), Not(HasSubstr("log.zip")));
}

// In SMTP a line holding a single dot ends the message, so a line that starts with a dot gets a
// second one; dots further inside stay as they are. Bare line feeds become CRLF, and a missing
// last line end is added, even to an empty text.
TEST(SmtpTextTest, DotStuffingAndLineEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\r\n"},
      {"a\r\n", "a\r\n"},
      {".a\r\nb\r\n.\r\n..c", "..a\r\nb\r\n..\r\n...c\r\n"},
      {"a\nb\n.c", "a\r\nb\r\n..c\r\n"},
      {"x.y\r\n", "x.y\r\n"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(dotStuff(in), out) << in;
}

TEST(SmtpTextTest, LocalHostNames) {
  for (const char* name : {"localhost", "LocalHost", "127.0.0.1", "::1"})
    EXPECT_TRUE(isLocalHost(name)) << name;
  for (const char* name : {"127.0.0.2", "localhost.example", "mail.example", ""})
    EXPECT_FALSE(isLocalHost(name)) << name;
}

}  // namespace
}  // namespace korvel::mail
