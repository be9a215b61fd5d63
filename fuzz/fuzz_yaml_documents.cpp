// The YAML documents the program reads, under the bounds every one of them is
// read with. The first byte picks the kind: config.yaml, a device profile, or
// a document as it comes from yaml::parse (what every other reader starts
// from). Besides never crashing or hanging, a decoded document holds no more
// than the node bound allows: aliases cannot multiply it past the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "config/config_load.hpp"
#include "base/yaml_decode.hpp"
#include "profile/scpi_config.hpp"

namespace {

const std::size_t kMaxNodes = korvel::yaml::Limits{}.maxNodes;

void require(bool condition) {
  if (!condition) std::abort();
}

// Nodes of a walk of the document, aliases expanded, counted up to one past max.
std::size_t walkedNodes(const YAML::Node& root, std::size_t max) {
  std::vector<YAML::Node> pending{root};
  std::size_t count = 0;
  while (!pending.empty() && count <= max) {
    const YAML::Node node = pending.back();
    pending.pop_back();
    ++count;
    if (node.IsSequence())
      for (const auto& item : node) pending.push_back(item);
    else if (node.IsMap())
      for (const auto& entry : node) {
        pending.push_back(entry.first);
        pending.push_back(entry.second);
      }
  }
  return count;
}

std::size_t decodedItems(const korvel::SCPIConfig& c) {
  std::size_t n = c.Device.ChannelNames.size() + c.Device.BoolTrue.size() +
                  c.Device.BoolFalse.size() + c.Device.ChannelMaxVoltage.size() +
                  c.Device.ChannelMaxCurrent.size() + c.Device.InitCommands.size() +
                  c.MiscQueries.size();
  if (c.OutputStateFromStatus) n += c.OutputStateFromStatus->Bits.size();
  if (c.RegulationMode) n += c.RegulationMode->ChannelCCBits.size();
  for (const auto& s : c.StatusCommands) {
    n += 1 + s.Bits.size();
    for (const auto& b : s.Bits) n += b.Bits.size() + b.Values.size();
  }
  for (const auto& w : c.Warnings) n += 1 + w.Action.size();
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto config = korvel::ParseConfig(text, "config.yaml");
      if (config)
        require(config->RailLabels->size() + config->ChannelLabels.size() +
                    config->SMTP.Recipients.size() <=
                kMaxNodes);
      break;
    }
    case 1: {
      auto profile = korvel::ParseSCPIConfig(text, "profile.yaml");
      if (profile) require(decodedItems(*profile) <= kMaxNodes);
      break;
    }
    default: {
      auto root = korvel::yaml::parse(text);
      if (root) require(walkedNodes(*root, kMaxNodes) <= kMaxNodes);
      break;
    }
  }
  return 0;
}
