/*
 * Writes fields as one comma-separated line and reads the first record of a text back. The writer
 * quotes just the fields that need it and doubles the quotes inside them; the parser undoes this
 * and answers malformed quoting with an error giving line and column. Text after the first record
 * is not examined.
 */
#include "record/csv.hpp"

#include <fmt/format.h>

namespace korvel {

namespace {

// White space at the start of a field: ASCII blanks and the Unicode spaces
// (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000) in UTF-8.
bool startsWithSpace(std::string_view f) {
  // The bytes are compared as unsigned because plain char may be signed, and 0xc2 would then be
  // negative and match nothing.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(f[i]); };
  if (f.empty()) return false;
  if (f[0] == ' ' || (b(0) >= 0x09 && b(0) <= 0x0d)) return true;
  if (f.size() >= 2 && b(0) == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return true;
  if (f.size() < 3) return false;
  if (b(0) == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return true;
  // The third byte needs no lower bound: in valid UTF-8 it starts at 0x80, so up to 0x8a covers
  // U+2000 to U+200A.
  if (b(0) == 0xe2 && b(1) == 0x80 &&
      (b(2) <= 0x8a || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
    return true;
  if (b(0) == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return true;
  return b(0) == 0xe3 && b(1) == 0x80 && b(2) == 0x80;
}

bool needsQuotes(std::string_view f) {
  return f.find_first_of(",\"\r\n") != std::string_view::npos || startsWithSpace(f);
}

}  // namespace

// An empty list and a single empty field both give a bare line feed, which parseCsvRecord reads as
// one empty field.
std::string csvRecord(std::span<const std::string> fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& f = fields[i];
    if (!needsQuotes(f)) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      // A quote inside the field is written twice, so say "hi" becomes "say ""hi""".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
  return out;
}

Result<std::vector<std::string>> parseCsvRecord(std::string_view text) {
  if (text.empty()) return fail(ErrorKind::Invalid, "EOF");
  auto error = [&](std::size_t at, std::string_view why) {
    // Both count from 1, and columns count bytes, not characters: for a,b"c the stray quote at
    // index 3 is reported in column 4.
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return fail(ErrorKind::Invalid,
                fmt::format("parse error on line {}, column {}: {}", line, column, why));
  };
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    std::string field;
    if (at < text.size() && text[at] == '"') {
      ++at;
      for (;;) {
        const std::size_t quote = text.find('"', at);
        if (quote == std::string_view::npos)
          return error(text.size(), "extraneous or missing \" in quoted-field");
        field.append(text.substr(at, quote - at));
        at = quote + 1;
        // Two quotes in a row stand for one in the field, and the search continues: "a""b" is read
        // as a"b. A single one closes the field.
        if (at < text.size() && text[at] == '"') {
          field += '"';
          ++at;
          continue;
        }
        break;
      }
      // Only a comma, a line end or the end of the text may follow the closing quote; a CR without
      // LF is an error here.
      const bool ends =
          at == text.size() || text[at] == ',' || text[at] == '\n' || text.substr(at, 2) == "\r\n";
      if (!ends) return error(at, "extraneous or missing \" in quoted-field");
    } else {
      std::size_t end = text.find_first_of(",\n", at);
      if (end == std::string_view::npos) end = text.size();
      std::string_view raw = text.substr(at, end - at);
      // A CR is dropped only as part of CR LF; at the end of the text without a line feed it stays
      // in the field.
      if (end < text.size() && text[end] == '\n' && raw.ends_with('\r')) raw.remove_suffix(1);
      if (const auto q = raw.find('"'); q != std::string_view::npos)
        return error(at + q, "bare \" in non-quoted-field");
      field.assign(raw);
      at = end;
    }
    fields.push_back(std::move(field));
    // After a comma the loop runs once more even at the end of the text, so "a," gives the two
    // fields "a" and "".
    if (at < text.size() && text[at] == ',') {
      ++at;
      continue;
    }
    return fields;
  }
}

}  // namespace korvel
