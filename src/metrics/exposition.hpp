#pragma once
// The Prometheus text exposition format 0.0.4: metric families with their
// HELP and TYPE lines, label values escaped, numbers in Go's float syntax.
#include <string>
#include <utility>
#include <vector>

namespace korvel::metrics {

using Labels = std::vector<std::pair<std::string, std::string>>;

struct Sample {
  std::string suffix;  // "" or, for histograms, "_bucket", "_sum", "_count"
  Labels labels;
  double value = 0;
};

struct Family {
  std::string name;
  std::string help;
  std::string type;  // "gauge", "counter" or "histogram"
  std::vector<Sample> samples;
};

inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string render(const std::vector<Family>& families);

// A label value or HELP text escaped for the format.
std::string escapeLabelValue(std::string_view value);

}  // namespace korvel::metrics
