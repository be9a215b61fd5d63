/*
 * Counts observations into buckets under a mutex and turns them into a metric family on request.
 * observe() touches one bucket, which keeps it short; the cumulative sums that Prometheus expects
 * are formed in family().
 */
#include "metrics/histogram.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <stdexcept>

namespace korvel::metrics {

// One count more than there are bounds: the last one takes values above the highest bound.
Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), counts_(bounds_.size() + 1, 0) {
  if (!std::is_sorted(bounds_.begin(), bounds_.end()))
    throw std::invalid_argument("histogram bounds must increase");
}

void Histogram::observe(double value) {
  // lower_bound finds the first bound not below the value, so bounds are inclusive: with {0.1,
  // 0.5}, 0.1 goes to bucket 0, 0.3 to 1 and 0.7 to 2. bounds_ is const, so the search needs no
  // lock.
  const auto bucket = static_cast<std::size_t>(
      std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin());
  std::lock_guard lock(mu_);
  ++counts_[bucket];
  sum_ += value;
  ++count_;
}

Family Histogram::family(std::string name, std::string help, const Labels& labels) const {
  Family f{std::move(name), std::move(help), "histogram", {}};
  // Held to the end so that buckets, sum and count describe the same observations.
  std::lock_guard lock(mu_);
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i <= bounds_.size(); ++i) {
    // Counts 1, 2, 0 come out as 1, 3, 3; the +Inf bucket therefore equals _count.
    cumulative += counts_[i];
    Labels withLe = labels;
    withLe.emplace_back("le", i < bounds_.size() ? fmt::format("{}", bounds_[i]) : "+Inf");
    f.samples.push_back({"_bucket", std::move(withLe), static_cast<double>(cumulative)});
  }
  f.samples.push_back({"_sum", labels, sum_});
  f.samples.push_back({"_count", labels, static_cast<double>(count_)});
  return f;
}

}  // namespace korvel::metrics
