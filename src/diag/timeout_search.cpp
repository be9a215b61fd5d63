/*
 * Lowers the read time-out step by step while repeating one query, and settles on the shortest
 * value that still worked plus a margin. The search itself sees two callbacks and a stop token;
 * measureAndSaveTimeout ties them to a supply and sets its time-out on both the found and the
 * stopped path.
 */
#include "diag/timeout_search.hpp"

#include <chrono>

#include "session/power_supply.hpp"

namespace korvel::diag {

int timeoutSearchStart(int configuredMs) {
  return configuredMs < 100 ? 2000 : configuredMs;
}

std::optional<int> searchShortestTimeout(int configuredMs,
                                         const std::function<void(int ms)>& setTimeout,
                                         const std::function<std::string()>& query,
                                         const std::stop_token& stop) {
  const int start = timeoutSearchStart(configuredMs);
  int best = start;
  // With 300 ms configured and the first silent query at 150, best is still 200, so the result is
  // 300.
  for (int t = start; t >= kTimeoutStepMs; t -= kTimeoutStepMs) {
    setTimeout(t);
    for (int i = 0; i < kTimeoutProbes; ++i) {
      if (stop.stop_requested()) return std::nullopt;
      const std::string reply = query();
      if (reply.empty() || reply == "ERR") return best + kTimeoutMarginMs;
    }
    best = t;
  }
  return best + kTimeoutMarginMs;
}

std::optional<MeasuredTimeout> measureAndSaveTimeout(session::PowerSupply& supply,
                                                     std::string_view idnCommand, int configuredMs,
                                                     const std::function<Status(int ms)>& save,
                                                     const std::stop_token& stop) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // Has to be read first: the search changes the time-out before it looks at the stop token.
  const auto before = duration_cast<milliseconds>(supply.ReadTimeout()).count();
  const auto found = searchShortestTimeout(
      configuredMs, [&](int ms) { supply.SetReadTimeout(ms); },
      [&] { return supply.Query(idnCommand); }, stop);
  if (!found) {
    supply.SetReadTimeout(before);
    return std::nullopt;
  }
  supply.SetReadTimeout(*found);
  return MeasuredTimeout{*found, save(*found)};
}

}  // namespace korvel::diag
