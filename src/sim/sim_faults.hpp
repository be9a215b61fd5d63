#pragma once
// Faults a served simulated instrument injects into its responses, for soak
// runs of clients: slow, dropped or garbled replies and hang-ups. Each
// response draws one fault (or none) in a sequence fixed by the plan's seed
// and the connection's number, so a run can be repeated exactly.
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvel::sim {

enum class Fault { None, Slow, Drop, Garbage, Disconnect };

struct FaultPlan {
  // Probability of each fault per response; together at most 1.
  double slow = 0;
  double drop = 0;
  double garbage = 0;
  double disconnect = 0;
  std::chrono::milliseconds delay{500};  // of a slow response
  std::uint64_t seed = 1;
};

// Reads "slow=0.1,drop=0.05,garbage=0.02,disconnect=0.01,delay=300,seed=7";
// every key is optional, delay in milliseconds.
[[nodiscard]] Result<FaultPlan> parseFaultPlan(std::string_view spec);

class FaultDice {
 public:
  // The sequence of connection number `connection` (0 for the first).
  FaultDice(const FaultPlan& plan, std::uint64_t connection);
  const FaultPlan& plan() const { return plan_; }
  // The fault of the next response.
  Fault next();
  // A line of 1 to 32 random bytes (never a line feed) to send instead of a reply.
  std::string garbage();

 private:
  double uniform();

  FaultPlan plan_;
  std::mt19937_64 gen_;  // its output sequence is fixed by the standard
};

}  // namespace korvel::sim
