/*
 * Turns the bytes of a sequence file into steps and runs them through the caller's callbacks.
 * Parsing checks size and bytes first, then tries the text as a YAML list, and reads it line by
 * line when it has not that shape. Both forms share the wait and command checks and report errors
 * with the file's own line numbers.
 */
#include "diag/scpi_sequence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "base/yaml_decode.hpp"
#include "profile/text.hpp"

namespace korvel::diag {
namespace {

using std::chrono::milliseconds;

bool isControl(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
  // control characters, so UTF-8 text would be refused.
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

Status checkBytes(std::string_view bytes) {
  if (bytes.size() > kMaxSequenceBytes)
    return fail(ErrorKind::Invalid,
                fmt::format("sequence file larger than {} KiB", kMaxSequenceBytes / 1024));
  int line = 1;
  for (char c : bytes) {
    if (c == '\n') ++line;
    if (isControl(c) && c != '\t' && c != '\n' && c != '\r')
      return fail(ErrorKind::Invalid,
                  fmt::format("line {}: binary data (byte 0x{:02X}) in sequence file", line,
                              static_cast<unsigned char>(c)));
  }
  return ok();
}

Status checkWait(long long ms, int line) {
  if (ms > kMaxSequenceWait.count())
    return fail(ErrorKind::Invalid, fmt::format("line {}: wait of {} ms is longer than {} h", line,
                                                ms, kMaxSequenceWait.count() / 3'600'000));
  return ok();
}

Status checkCommand(std::string_view command, int line) {
  // Needed although checkBytes has run: an escape in a quoted YAML text becomes a control
  // character only on decoding, and checkBytes lets line ends through.
  for (char c : command)
    if (isControl(c) && c != '\t')
      return fail(ErrorKind::Invalid,
                  fmt::format("line {}: command holds a control character", line));
  return ok();
}

Status decode(const YAML::Node& node, const std::string& path, SCPICommand& out) {
  return yaml::decodeRecord(node, path,
                            {yaml::field("send", out.send), yaml::field("cmd", out.cmd),
                             yaml::field("wait_ms", out.wait_ms), yaml::field("wait", out.wait)});
}

// The list form, or nothing when the text is not a list of such mappings
// with at least one item. firstLine is the file's line the text starts on.
std::optional<Result<std::vector<SequenceStep>>> parseListForm(std::string_view text,
                                                               int firstLine) {
  auto doc = yaml::parse(text);
  // An empty optional means "not this form" and leads to the line form; an error inside the
  // optional is final.
  if (!doc || !doc->IsSequence() || doc->size() == 0) return std::nullopt;
  std::vector<std::pair<SCPICommand, int>> items;
  for (std::size_t i = 0; i < doc->size(); ++i) {
    const YAML::Node item = (*doc)[i];
    if (!item.IsMap()) return std::nullopt;
    SCPICommand c;
    if (!decode(item, fmt::format("[{}]", i), c)) return std::nullopt;
    // Mark counts lines from 0, so an item on the text's first line gets firstLine itself.
    items.emplace_back(std::move(c), firstLine + item.Mark().line);
  }
  // Steps are checked only after each item has decoded, so one item of the wrong shape sends the
  // whole text to the line form instead of failing on an earlier wait.
  std::vector<SequenceStep> steps;
  for (const auto& [c, line] : items) {
    const std::string command(text::trim(c.send.empty() ? c.cmd : c.send));
    if (command.empty()) continue;
    // With wait 0 and wait_ms 200 the pause is 200 ms; when neither is above 0, the default of 50
    // ms applies.
    const int waitMs = c.wait > 0 ? c.wait : c.wait_ms;
    if (auto st = checkWait(waitMs, line); !st) return fail(st.error());
    if (auto st = checkCommand(command, line); !st) return fail(st.error());
    steps.push_back({command, waitMs > 0 ? milliseconds(waitMs) : kDefaultSequencePause});
  }
  return steps;
}

std::string unquoted(std::string_view s) {
  return std::string(text::trim(profile::trimQuotes(text::trim(s))));
}

Result<std::vector<SequenceStep>> parseLineForm(std::string_view text) {
  std::vector<SequenceStep> steps;
  // The pause for the next command, back to the default once used: "wait_ms: 200", "*RST", "*IDN?"
  // gives *RST 200 ms and *IDN? 50 ms.
  milliseconds pending = kDefaultSequencePause;
  int number = 0;
  for (;;) {
    const auto end = text.find('\n');
    const std::string_view line = text::trim(text.substr(0, end));
    ++number;
    std::optional<std::string> command;
    if (line.empty() || line.starts_with('#')) {
    } else if (line.starts_with("send:") || line.starts_with("cmd:")) {
      // Cuts at the first colon, so "send: MEAS:VOLT?" keeps the colon inside the command.
      command = unquoted(line.substr(line.find(':') + 1));
    } else if (line.starts_with("wait_ms:") || line.starts_with("wait:")) {
      const auto ms = profile::parseInt(text::trim(line.substr(line.find(':') + 1)), 10);
      if (ms && *ms > 0) {
        if (auto st = checkWait(*ms, number); !st) return fail(st.error());
        pending = milliseconds(*ms);
      }
    } else if (line.find(':') == std::string_view::npos) {
      command = unquoted(line);
    }
    if (command && !command->empty()) {
      if (auto st = checkCommand(*command, number); !st) return fail(st.error());
      steps.push_back({std::move(*command), pending});
      pending = kDefaultSequencePause;
    }
    if (end == std::string_view::npos) return steps;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

Result<std::vector<SequenceStep>> parseSequence(std::string_view bytes) {
  if (auto st = checkBytes(bytes); !st) return fail(st.error());
  const std::string_view trimmed = text::trim(bytes);
  // The text before the trimmed part, found by pointer distance; two blank lines ahead of a list
  // make firstLine 3.
  const auto skipped = bytes.substr(0, static_cast<std::size_t>(trimmed.data() - bytes.data()));
  const int firstLine = 1 + static_cast<int>(std::count(skipped.begin(), skipped.end(), '\n'));
  if (auto list = parseListForm(trimmed, firstLine)) return std::move(*list);
  // Takes the untrimmed bytes because the line form counts from the file's first line.
  return parseLineForm(bytes);
}

SequenceRun runSequence(const std::vector<SequenceStep>& steps,
                        const std::function<void(const std::string&)>& send,
                        const std::function<bool(milliseconds)>& pause) {
  SequenceRun run;
  for (const auto& step : steps) {
    send(step.command);
    ++run.sent;
    // The pause also follows the last command, and a command counts as sent before its pause:
    // cancelling after the second one gives sent 2.
    if (!pause(step.pause)) {
      run.cancelled = true;
      break;
    }
  }
  return run;
}

}  // namespace korvel::diag
