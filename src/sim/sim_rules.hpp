#pragma once
// The matching rules a simulated device builds from the active profile's
// command templates, in the order they are tried.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "profile/scpi_config.hpp"

namespace re2 {
class RE2;
}

namespace korvel::sim {

enum class RuleKind {
  Select = 0,
  SelectQuery = 1,
  SetVoltage = 2,
  SetCurrent = 3,
  SetOVP = 4,
  SetOCPLevel = 5,
  SetOCPEnable = 6,
  OutputOn = 7,
  OutputOff = 8,
  QueryOutput = 9,
  Identity = 10,
  ReadVoltage = 11,
  ReadCurrent = 12,
  QueryVoltage = 13,
  QueryCurrent = 14,
  ReadOVP = 15,
  ReadOCPLevel = 16,
  Status = 17,
};

// A compiled simPattern; nothing when the template is empty or its pattern
// does not compile.
std::unique_ptr<re2::RE2> compileTemplate(std::string_view tmpl);

struct SimRule {
  std::shared_ptr<const re2::RE2> re;
  RuleKind kind = RuleKind::Status;
  bool byName = false;  // select query: answer the channel name, not the number
  std::string tmpl;     // the template the rule was built from
};

std::vector<SimRule> buildSimRules(const SCPIConfig& cfg);

}  // namespace korvel::sim
