#pragma once
// A YAML text as a list of lines, and the few operations the form patcher
// needs on it: where a key's block ends, where its children stand, and
// rewriting a key's value in place with its comment kept at its column.
// Keys are found by the parser's marks (profile_patch); these operations only
// handle the lines around a key line already found.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::editor {

using Lines = std::vector<std::string>;

// Split at "\n" (the caller has turned "\r\n" into "\n"); a text ending in a
// line break ends in an empty line, so joining gives the text back.
Lines splitLines(std::string_view text);
std::string joinLines(const Lines& lines);

// Empty after trimming, or a comment line.
bool isFiller(std::string_view line);
// The number of leading blanks (only the blank counts).
std::size_t indentation(std::string_view line);

struct ValueComment {
  std::string value;         // trimmed text before the comment
  std::string comment;       // from the "#" to the end; empty when none
  std::ptrdiff_t hash = -1;  // position of the "#" in the text, -1 when none
};
// Splits the text after a key's colon into value and comment. A "#" starts
// a comment at the start or after a blank or tab, outside quoted scalars; a
// quote opens a quoted scalar only where one can begin (at the value's start,
// after a blank or a flow indicator), so the apostrophe in Bob's is text.
ValueComment splitComment(std::string_view rest);

// A key line: its index and the position of the colon after its key.
struct KeyLine {
  std::size_t index = 0;
  std::size_t colon = 0;
};

// The index after the last line of the key's block: the following lines
// more indented than the key (and, when the key line holds no value, list
// items at the key's own indentation), with filler lines inside the block
// and not after it.
std::size_t blockEnd(const Lines& lines, KeyLine key);
// The indentation of the first non-filler line of the block; the key's
// indentation plus 2 when the block has no children.
std::size_t childIndent(const Lines& lines, KeyLine key);
// Writes "key: value" over the key line, keeps its comment at its column (or
// two blanks after the value when the value reaches it) and drops the rest
// of the block (a value written below the key).
void setValue(Lines& lines, KeyLine key, std::string_view value);
// Drops the key line and its block.
void removeBlock(Lines& lines, KeyLine key);

}  // namespace korvel::editor
