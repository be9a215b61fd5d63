// Any profile text and any form edit: the form patcher either refuses or
// fails with a reason, or returns a text that reads back as the form, keeps
// every line outside the changed fields and is left alone by a second
// application of the same form.
//
// Input: 8 bytes choosing the edits (one bit each), then the profile text up
// to a NUL byte, then a text the edits use as their new value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/patch_properties.hpp"

namespace {

using korvel::editor::ProfileForm;

std::vector<std::function<void(ProfileForm&, const std::string&)>> edits() {
  using V = const std::string&;
  std::vector<std::function<void(ProfileForm&, V)>> out = {
      [](ProfileForm& f, V v) { f.name = v; },
      [](ProfileForm& f, V v) { f.idnMatch = v; },
      [](ProfileForm& f, V v) { f.channels = static_cast<int>(v.size() % 18) - 1; },
      [](ProfileForm& f, V v) { f.channelMode = v.size() % 2 ? "inline" : "select"; },
      [](ProfileForm& f, V v) {
        f.channelNames = {v, "B"};
      },
      [](ProfileForm& f, V) { f.channelNames.clear(); },
      [](ProfileForm& f, V v) { f.commandDelayMs = static_cast<int>(v.size()); },
      [](ProfileForm& f, V v) { f.selectDelayMs = static_cast<int>(v.size() * 3); },
      [](ProfileForm& f, V v) { f.statusFormat = v.size() % 2 ? "hex" : ""; },
      [](ProfileForm& f, V v) { f.maxVoltage = static_cast<double>(v.size()) / 8; },
      [](ProfileForm& f, V) { f.maxCurrent = 0; },
      [](ProfileForm& f, V v) {
        f.channelMaxVoltage = {static_cast<double>(v.size()), 0.1};
      },
      [](ProfileForm& f, V) { f.channelMaxCurrent.clear(); },
      [](ProfileForm& f, V v) { f.initCommands = {v}; },
      [](ProfileForm& f, V) { f.regulation = {.kind = "none"}; },
      [](ProfileForm& f, V) { f.regulation = {.kind = "setpoints"}; },
      [](ProfileForm& f, V v) { f.regulation = {.kind = "text", .command = v}; },
      [](ProfileForm& f, V v) {
        f.regulation = {.kind = "bits", .command = v, .ccBit = static_cast<int>(v.size() % 63)};
      },
      [](ProfileForm& f, V v) {
        f.regulation = {.kind = "channel_bits", .command = "S?", .channelCcBits = v};
      },
  };
  for (std::string_view key : korvel::editor::kCommandKeys) {
    const std::string k(key);
    out.push_back([k](ProfileForm& f, V v) { f.commands[k] = v; });
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto kEdits = edits();
  if (size < 8) return 0;
  std::uint64_t mask = 0;
  for (int i = 0; i < 8; ++i) mask = mask << 8 | data[i];
  const std::string_view rest(reinterpret_cast<const char*>(data + 8), size - 8);
  const std::size_t nul = rest.find('\0');
  const std::string_view text = rest.substr(0, nul);
  const std::string value(nul == std::string_view::npos ? std::string_view()
                                                        : rest.substr(nul + 1));

  auto parsed = korvel::ParseSCPIConfig(text, "fuzz");
  ProfileForm form = parsed ? korvel::editor::formFromConfig(*parsed) : ProfileForm{};
  for (std::size_t i = 0; i < kEdits.size() && i < 64; ++i)
    if (mask >> i & 1) kEdits[i](form, value);

  const std::string broken = korvel::test::patchViolation(text, form);
  if (!broken.empty()) {
    std::fprintf(stderr, "patch promise broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
