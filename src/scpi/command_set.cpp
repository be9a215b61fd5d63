/*
 * Compiles command patterns into lists of nodes and matches typed headers against them. add()
 * takes the query and common marks off a pattern, parses the rest into nodes and rejects a
 * malformed one with an exception, so find() can rely on well-formed entries. find() tries the
 * commands in the order they were added and matches each by recursion, since optional nodes allow
 * several ways to line up the mnemonics. Parameter counts are stored with the command but not
 * checked here.
 */
#include "scpi/command_set.hpp"

#include <charconv>
#include <stdexcept>

#include "base/text.hpp"

namespace korvel::scpi {
namespace {

bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

[[noreturn]] void badPattern(std::string_view pattern, std::string_view why) {
  throw std::logic_error("command table: " + std::string(pattern) + ": " + std::string(why));
}

PatternNode node(std::string_view pattern, std::string_view text, bool optional) {
  PatternNode n;
  n.optional = optional;
  // The '#' has to go before the letters are examined, as it would fail the letter check below.
  if (!text.empty() && text.back() == '#') {
    n.suffix = true;
    text.remove_suffix(1);
  }
  while (n.shortLength < text.size() && isUpper(text[n.shortLength])) ++n.shortLength;
  if (text.empty() || n.shortLength == 0) badPattern(pattern, "a node without a short form");
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) badPattern(pattern, "not a letter");
  // For "VOLTage" this stores VOLTAGE with a short length of 4, so the short form is simply a
  // prefix of the long one.
  n.longForm = text::toUpper(text);
  return n;
}

// "[SOURce:]VOLTage[:LEVel]" → SOURce (optional), VOLTage, LEVel (optional).
std::vector<PatternNode> parseNodes(std::string_view pattern, std::string_view body) {
  std::vector<PatternNode> nodes;
  std::size_t i = 0;
  while (i < body.size()) {
    // Colons only separate nodes and are skipped, wherever they stand between them.
    if (body[i] == ':') {
      ++i;
      continue;
    }
    if (body[i] == '[') {
      const std::size_t close = body.find(']', i);
      if (close == std::string_view::npos) badPattern(pattern, "unclosed bracket");
      // The colon may stand inside the bracket at either end, as in "[SOURce:]" or "[:LEVel]". A
      // bracket holds one node: a colon left in the middle is refused by node() as not a letter.
      std::string_view inner = body.substr(i + 1, close - i - 1);
      while (!inner.empty() && inner.front() == ':') inner.remove_prefix(1);
      while (!inner.empty() && inner.back() == ':') inner.remove_suffix(1);
      nodes.push_back(node(pattern, inner, true));
      i = close + 1;
      continue;
    }
    std::size_t end = i;
    while (end < body.size() && body[end] != ':' && body[end] != '[') ++end;
    nodes.push_back(node(pattern, body.substr(i, end - i), false));
    i = end;
  }
  return nodes;
}

// The numeric suffix of a mnemonic (its trailing digits), if it has one.
std::string_view splitSuffix(std::string_view mnemonic, std::optional<int>& suffix) {
  std::size_t letters = mnemonic.size();
  while (letters > 0 && isDigit(mnemonic[letters - 1])) --letters;
  suffix.reset();
  if (letters == mnemonic.size()) return mnemonic;
  const std::string_view digits = mnemonic.substr(letters);
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars leaves value at 0 when the digits overflow int, so the error code must be tested
  // too for a huge suffix to read as kMaxSuffix.
  suffix = (ec != std::errc() || value > kMaxSuffix) ? kMaxSuffix : value;
  return mnemonic.substr(0, letters);
}

// Digits are split off only for a '#' node, where ISUM3 gives 3 and ISUM gives 1. Elsewhere they
// stay in the name, so VOLT2 does not match VOLTage.
bool nodeMatches(const PatternNode& n, std::string_view mnemonic, std::optional<int>& suffix) {
  std::optional<int> written;
  const std::string_view name = n.suffix ? splitSuffix(mnemonic, written) : mnemonic;
  if (name != n.longForm && name != std::string_view(n.longForm).substr(0, n.shortLength))
    return false;
  if (n.suffix) suffix = written.value_or(1);
  return true;
}

// Matches the nodes from j on against the mnemonics from i on, trying to use a node before trying
// to leave it out. For "[SOURce:]VOLTage[:LEVel]" and VOLT, SOURce does not match and is skipped,
// VOLTage takes the mnemonic, and LEVel is skipped at the end.
bool matchFrom(const std::vector<PatternNode>& nodes, std::size_t j,
               const std::vector<std::string>& typed, std::size_t i, std::optional<int>& suffix) {
  if (j == nodes.size()) return i == typed.size();
  // Each node takes at most one mnemonic, so more mnemonics than nodes cannot match.
  if (typed.size() - i > nodes.size() - j) return false;
  const PatternNode& n = nodes[j];
  if (i < typed.size()) {
    const std::optional<int> before = suffix;
    if (nodeMatches(n, typed[i], suffix) && matchFrom(nodes, j + 1, typed, i + 1, suffix))
      return true;
    // The node may have matched and set the suffix before a later one failed; that value must not
    // survive into the attempt without it.
    suffix = before;
  }
  return n.optional && matchFrom(nodes, j + 1, typed, i, suffix);
}

}  // namespace

void CommandSet::add(std::string_view pattern, std::size_t minParams, std::size_t maxParams,
                     Handler handler) {
  Command c;
  c.pattern = std::string(pattern);
  std::string_view body = pattern;
  if (!body.empty() && body.back() == '?') {
    c.query = true;
    body.remove_suffix(1);
  }
  if (!body.empty() && body.front() == '*') {
    c.common = true;
    body.remove_prefix(1);
  }
  c.nodes = parseNodes(pattern, body);
  if (c.nodes.empty()) badPattern(pattern, "no node");
  std::size_t suffixes = 0;
  for (const auto& n : c.nodes) suffixes += n.suffix ? 1 : 0;
  // A Lookup carries a single suffix, so a second '#' would have nowhere to go.
  if (suffixes > 1) badPattern(pattern, "more than one numeric suffix");
  if (c.common && (c.nodes.size() != 1 || suffixes != 0))
    badPattern(pattern, "not a common header");
  if (minParams > maxParams) badPattern(pattern, "parameter counts");
  c.minParams = minParams;
  c.maxParams = maxParams;
  c.handler = std::move(handler);
  commands_.push_back(std::move(c));
}

// When two patterns fit the same header, the one added first wins. The result points into
// commands_, so a later add() may leave it dangling.
Lookup CommandSet::find(const std::vector<std::string>& mnemonics, bool common, bool query) const {
  for (const auto& c : commands_) {
    if (c.common != common || c.query != query) continue;
    std::optional<int> suffix;
    if (matchFrom(c.nodes, 0, mnemonics, 0, suffix)) return {&c, suffix};
  }
  return {};
}

}  // namespace korvel::scpi
