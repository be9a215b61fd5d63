// Recognising an instrument by its *IDN? reply. Patterns come from users'
// files, so they go through RE2: linear time, no catastrophic backtracking.
#include <re2/re2.h>

#include "base/text.hpp"
#include "profile/scpi_config.hpp"

namespace korvel {
namespace profile {

PatternCache::PatternCache(const PatternCache& other) {
  std::lock_guard lock(other.mu_);
  re_ = other.re_;
}

PatternCache& PatternCache::operator=(const PatternCache& other) {
  if (this != &other) {
    std::scoped_lock lock(mu_, other.mu_);
    re_ = other.re_;
  }
  return *this;
}

std::shared_ptr<const re2::RE2> PatternCache::get(const std::string& pattern) const {
  std::lock_guard lock(mu_);
  if (!re_ || re_->pattern() != pattern) {
    RE2::Options options;
    options.set_log_errors(false);  // a bad user pattern is reported by Validate, not on stderr
    re_ = std::make_shared<const re2::RE2>(pattern, options);
  }
  return re_;
}

}  // namespace profile

bool SCPIConfig::MatchesIDN(std::string_view reply) const {
  if (text::trim(Device.IDNMatch).empty() || text::trim(reply).empty()) return false;
  auto re = idnPattern_.get(Device.IDNMatch);
  return re->ok() && RE2::PartialMatch(reply, *re);
}

}  // namespace korvel
