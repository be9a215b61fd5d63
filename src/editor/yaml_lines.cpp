/*
 * Edits YAML text around a key line whose position the caller already knows. Both edits first ask
 * blockEnd how far the key's value reaches, and blockEnd in turn uses splitComment to learn
 * whether anything but a comment stands after the colon. No state is kept between calls. An edit
 * can remove lines, which shifts the lines below it, so a KeyLine for a later key no longer fits
 * once an earlier block has shrunk.
 */
#include "editor/yaml_lines.hpp"

#include "base/text.hpp"

namespace korvel::editor {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t';
}

// The end of a quoted scalar opened at i (one past its closing quote), or
// the end of the text when it is not closed on this line.
std::size_t quotedEnd(std::string_view s, std::size_t i) {
  const char quote = s[i];
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    // Inside double quotes a backslash takes the next character with it, so the middle quote of
    // "a\"b" does not close the scalar. In single quotes a backslash is plain text.
    if (quote == '"' && s[j] == '\\') {
      ++j;
    } else if (s[j] == quote) {
      if (quote == '\'' && j + 1 < s.size() && s[j + 1] == '\'') {
        ++j;  // '' is an escaped quote inside a single-quoted scalar
        continue;
      }
      return j + 1;
    }
  }
  return s.size();
}

// The value part of a key line (text after the colon, comment split off).
std::string valueOf(std::string_view line, std::size_t colon) {
  return splitComment(line.substr(colon + 1)).value;
}

bool isListItem(std::string_view trimmed) {
  return trimmed == "-" || trimmed.starts_with("- ") || trimmed.starts_with("-\t");
}

}  // namespace

// Gives one entry more than the text has line breaks, so even an empty text becomes one empty
// line.
Lines splitLines(std::string_view text) {
  Lines lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string joinLines(const Lines& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

bool isFiller(std::string_view line) {
  const std::string_view t = text::trim(line);
  return t.empty() || t.front() == '#';
}

std::size_t indentation(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

ValueComment splitComment(std::string_view rest) {
  std::ptrdiff_t hash = -1;
  char previous = ' ';  // what precedes the text counts as a blank
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    const bool canOpen = isSpace(previous) || previous == '[' || previous == '{' ||
                         previous == ',' || previous == ':';
    if ((c == '"' || c == '\'') && canOpen) {
      // quotedEnd points past the closing quote and the loop adds one itself, hence the step back.
      // The closing quote then counts as the previous character, so a "#" directly after it opens
      // no comment.
      i = quotedEnd(rest, i) - 1;
      previous = rest[i];
      continue;
    }
    if (c == '#' && isSpace(previous)) {
      hash = static_cast<std::ptrdiff_t>(i);
      break;
    }
    previous = c;
  }
  ValueComment out;
  if (hash < 0) {
    out.value = std::string(text::trim(rest));
    return out;
  }
  const auto at = static_cast<std::size_t>(hash);
  out.value = std::string(text::trim(rest.substr(0, at)));
  out.comment = std::string(rest.substr(at));
  out.hash = hash;
  return out;
}

// The end moves only when a line belongs to the block, so trailing blanks and comments stay
// outside. With the key at index 4 (indentation 2), a child at 5 (indentation 4), a blank line at
// 6 and the next key at 7 (indentation 2), the result is 6.
std::size_t blockEnd(const Lines& lines, KeyLine key) {
  const std::size_t n = indentation(lines[key.index]);
  const bool valueBelow = valueOf(lines[key.index], key.colon).empty();
  std::size_t end = key.index + 1;
  for (std::size_t i = key.index + 1; i < lines.size(); ++i) {
    if (isFiller(lines[i])) continue;
    const std::size_t indent = indentation(lines[i]);
    const bool belongs =
        indent > n || (valueBelow && indent == n && isListItem(text::trim(lines[i])));
    if (!belongs) break;
    end = i + 1;
  }
  return end;
}

std::size_t childIndent(const Lines& lines, KeyLine key) {
  const std::size_t end = blockEnd(lines, key);
  for (std::size_t i = key.index + 1; i < end; ++i)
    if (!isFiller(lines[i])) return indentation(lines[i]);
  return indentation(lines[key.index]) + 2;
}

void setValue(Lines& lines, KeyLine key, std::string_view value) {
  // Must be measured before the key line is overwritten: blockEnd looks at the old value to decide
  // whether list items at the key's own indentation belong to it.
  const std::size_t end = blockEnd(lines, key);
  const std::string& old = lines[key.index];
  const std::string keyPart = old.substr(0, key.colon);
  const ValueComment rest = splitComment(std::string_view(old).substr(key.colon + 1));
  std::string line = keyPart + ": " + std::string(value);
  if (rest.hash >= 0) {
    // The "#" stood at this column; keep it there when the new value leaves room.
    const std::size_t column = keyPart.size() + 1 + static_cast<std::size_t>(rest.hash);
    // For "  a: 5   # x" the "#" stands at column 9 (3 for the key part, 1 for the colon, 5 within
    // the rest). The value 12 makes a line of 7 characters, padded to 9. A line of 9 or more gets
    // two blanks instead, since a "#" without a blank before it would become part of the value.
    if (line.size() < column)
      line.resize(column, ' ');
    else
      line += "  ";
    line += rest.comment;
  }
  lines[key.index] = std::move(line);
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(key.index) + 1,
              lines.begin() + static_cast<std::ptrdiff_t>(end));
}

// Filler lines below the block and comments above the key stay, as neither counts as part of the
// block.
void removeBlock(Lines& lines, KeyLine key) {
  const std::size_t end = blockEnd(lines, key);
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(key.index),
              lines.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace korvel::editor
