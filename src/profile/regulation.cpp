// Constant-current / constant-voltage regulation from a reply.
#include "base/text.hpp"
#include "profile/reply_decode.hpp"
#include "profile/scpi_config.hpp"

namespace korvel {

std::string RegulationDef::Mode(std::string_view reply, int ch, std::string_view format) const {
  if (!CCBit && !CVBit && ChannelCCBits.empty()) {
    const std::string upper = text::toUpper(reply);
    for (const char* word : {"CC", "CV", "UR"})
      if (upper.find(word) != std::string::npos) return word;
    return "";
  }
  auto value = parseRegister(reply, format);
  if (!value) return "";
  if (!ChannelCCBits.empty()) {
    auto it = ChannelCCBits.find(ch);
    if (it == ChannelCCBits.end()) return "";
    return registerBit(*value, it->second) ? "CC" : "CV";
  }
  const bool cc = CCBit && registerBit(*value, *CCBit);
  const bool cv = CVBit && registerBit(*value, *CVBit);
  if (cc && cv) return "UR";
  if (cc) return "CC";
  if (cv) return "CV";
  // Neither bit set: with only one bit defined its absence means the other mode;
  // with both defined the output is off.
  if (!CVBit) return "CV";
  if (!CCBit) return "CC";
  return "";
}

}  // namespace korvel
