/*
 * Turns YAML, embedded or given as text, into a shared profile and wraps it in a bench that sends
 * single lines to a SimDevice. The loaders throw on failure because gtest's fatal assertions
 * cannot be used in functions that return a value. The device reads profile, channel count and
 * time through callbacks, so a test may change these members between two calls.
 */
#pragma once
// A simulated device over a shipped (or given) profile, with the channel
// count and the clock under the test's control.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/embedded.hpp"
#include "profile/reply_decode.hpp"
#include "profile/scpi_config.hpp"
#include "sim/sim_device.hpp"

namespace korvel::sim::test {

inline std::shared_ptr<const SCPIConfig> shippedProfile(const std::string& file) {
  auto bytes = embedded::find("devices/" + file);
  if (!bytes) throw std::runtime_error("no shipped profile " + file);
  auto cfg = ParseSCPIConfig(*bytes, file);
  if (!cfg) throw std::runtime_error(cfg.error().text());
  return std::make_shared<const SCPIConfig>(std::move(*cfg));
}

inline std::shared_ptr<const SCPIConfig> profileFromText(const std::string& yaml,
                                                         const std::string& source = "test.yaml") {
  auto cfg = ParseSCPIConfig(yaml, source);
  if (!cfg) throw std::runtime_error(cfg.error().text());
  return std::make_shared<const SCPIConfig>(std::move(*cfg));
}

// The callbacks capture this, so a bench must stay where it was built; a copy would still read the
// first bench's members.
struct SimBench {
  explicit SimBench(std::shared_ptr<const SCPIConfig> p)
      : profile(std::move(p)),
        dev([this] { return profile; }, [this] { return want; }, [this] { return now; }) {}
  explicit SimBench(const std::string& file) : SimBench(shippedProfile(file)) {}

  std::string ask(std::string_view line) { return dev.handle(line); }
  // An unreadable reply records a failure and yields -1, and the test carries on.
  double number(std::string_view line) {
    const std::string reply = ask(line);
    auto v = parseReplyFloat(reply);
    EXPECT_TRUE(v.has_value()) << line << " → '" << reply << "'";
    return v.value_or(-1);
  }
  void advance(std::chrono::duration<double> d) {
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  }

  std::shared_ptr<const SCPIConfig> profile;
  int want = 0;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  SimDevice dev;
};

}  // namespace korvel::sim::test
