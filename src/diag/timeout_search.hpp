#pragma once
// The shortest reply time-out the instrument meets reliably, found by asking
// for its identity at ever shorter time-outs.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvel {
namespace session {
class PowerSupply;
}

namespace diag {

inline constexpr int kTimeoutStepMs = 50;
inline constexpr int kTimeoutMarginMs = 100;
inline constexpr int kTimeoutProbes = 3;

// Where the search starts: the configured time-out, 2000 ms when that is
// below 100 ms.
int timeoutSearchStart(int configuredMs);

// From the start value down in steps of 50 ms while at least 50 ms: set the
// time-out, query three times; the first query without an answer ("ERR" or
// empty) ends the search. The result is the last value at which all three
// answered plus 100 ms (the start value plus 100 when it failed at once);
// nothing when stop was requested.
std::optional<int> searchShortestTimeout(int configuredMs,
                                         const std::function<void(int ms)>& setTimeout,
                                         const std::function<std::string()>& query,
                                         const std::stop_token& stop = {});

struct MeasuredTimeout {
  int ms = 0;
  Status saved;  // what save answered
};

// The search on the supply with the profile's identity query. The supply
// keeps the result as its time-out, and save(result) stores it. When stopped,
// the supply's time-out is set back and save is not called.
std::optional<MeasuredTimeout> measureAndSaveTimeout(session::PowerSupply& supply,
                                                     std::string_view idnCommand, int configuredMs,
                                                     const std::function<Status(int ms)>& save,
                                                     const std::stop_token& stop = {});

}  // namespace diag
}  // namespace korvel
