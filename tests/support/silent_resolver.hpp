#pragma once
// A name resolver whose lookups never come back, as with a name server that
// swallows every query. It records the hosts asked for and counts the
// lookups still held, so a test sees a lookup given up rather than left
// behind.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "session/name_lookup.hpp"

namespace korvel::test {

class SilentResolver final : public session::NameResolver {
 public:
  Result<std::unique_ptr<session::PendingLookup>> start(const std::string& host,
                                                        const std::string& port) override;
  // Waits (bounded) until n lookups have been started.
  bool waitForStarts(std::size_t n);
  int held();
  std::vector<std::string> hosts();

 private:
  class Silent;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> hosts_;
  int held_ = 0;
};

}  // namespace korvel::test
