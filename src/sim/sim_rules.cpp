/*
 * Compiles a profile's command templates into an ordered list of matching rules. The fixed
 * commands come first, then a query derived from the select command, then the status registers. A
 * template that is empty or does not compile adds no rule. The rules copy their template text and
 * own their expressions, so they do not depend on the profile staying alive.
 */
#include "sim/sim_rules.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "sim/sim_pattern.hpp"

namespace korvel::sim {

std::unique_ptr<re2::RE2> compileTemplate(std::string_view tmpl) {
  const std::string pattern = simPattern(tmpl);
  if (pattern.empty()) return nullptr;
  RE2::Options options;
  // A template that does not compile is left out quietly; RE2 would otherwise log it.
  options.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(pattern, options);
  if (!re->ok()) return nullptr;
  return re;
}

std::vector<SimRule> buildSimRules(const SCPIConfig& cfg) {
  std::vector<SimRule> rules;
  auto add = [&rules](std::string_view tmpl, RuleKind kind, bool byName = false) {
    if (auto re = compileTemplate(tmpl))
      rules.push_back({std::move(re), kind, byName, std::string(tmpl)});
  };

  // The order here is the order of the rules, so when two templates accept the same line the
  // earlier kind comes first.
  const std::pair<const std::string*, RuleKind> byTemplate[] = {
      {&cfg.ReadIDN, RuleKind::Identity},
      {&cfg.SetOVP, RuleKind::SetOVP},
      {&cfg.SetOCPLevel, RuleKind::SetOCPLevel},
      {&cfg.SetOCPEnable, RuleKind::SetOCPEnable},
      {&cfg.SetVoltage, RuleKind::SetVoltage},
      {&cfg.SetCurrent, RuleKind::SetCurrent},
      {&cfg.OutputOn, RuleKind::OutputOn},
      {&cfg.OutputOff, RuleKind::OutputOff},
      {&cfg.QueryOutputState, RuleKind::QueryOutput},
      {&cfg.ReadVoltage, RuleKind::ReadVoltage},
      {&cfg.ReadCurrent, RuleKind::ReadCurrent},
      {&cfg.QueryVoltage, RuleKind::QueryVoltage},
      {&cfg.QueryCurrent, RuleKind::QueryCurrent},
      {&cfg.ReadOVP, RuleKind::ReadOVP},
      {&cfg.ReadOCPLevel, RuleKind::ReadOCPLevel},
      {&cfg.SelectChannel, RuleKind::Select},
  };
  for (const auto& [tmpl, kind] : byTemplate) add(*tmpl, kind);

  // The select command asked back: its head plus "?".
  const std::string_view select = cfg.SelectChannel;
  // "INST:NSEL {ch}" has the head "INST:NSEL" and yields the query "INST:NSEL?". Without a
  // placeholder the head equals the whole command, and no query is added.
  const std::string_view head =
      text::trim(select.substr(0, std::min(select.find('{'), select.size())));
  if (!head.empty() && head != text::trim(select)) {
    add(std::string(head) + "?", RuleKind::SelectQuery,
        select.find("{chname}") != std::string_view::npos);
  }

  // Several status definitions may share one command, for instance one per channel, so each
  // distinct trimmed text gets a single rule.
  std::vector<std::string> registers;
  for (const auto& def : cfg.StatusCommands) registers.emplace_back(text::trim(def.Command));
  if (cfg.OutputStateFromStatus)
    registers.emplace_back(text::trim(cfg.OutputStateFromStatus->Command));
  if (cfg.RegulationMode) registers.emplace_back(text::trim(cfg.RegulationMode->Command));
  std::vector<std::string> added;
  for (const auto& cmd : registers) {
    if (cmd.empty() || std::ranges::find(added, cmd) != added.end()) continue;
    added.push_back(cmd);
    add(cmd, RuleKind::Status);
  }
  return rules;
}

}  // namespace korvel::sim
