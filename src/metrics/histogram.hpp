#pragma once
// A cumulative histogram of observed values (the measurement cycle's duration).
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "metrics/exposition.hpp"

namespace korvel::metrics {

class Histogram {
 public:
  // Upper bounds in increasing order; +Inf is added by itself.
  explicit Histogram(std::vector<double> bounds);
  void observe(double value);
  Family family(std::string name, std::string help, const Labels& labels = {}) const;

 private:
  const std::vector<double> bounds_;
  mutable std::mutex mu_;
  std::vector<std::uint64_t> counts_;  // per bucket, not cumulative; guarded by mu_
  double sum_ = 0;                     // guarded by mu_
  std::uint64_t count_ = 0;            // guarded by mu_
};

}  // namespace korvel::metrics
