#pragma once
// Looking up a host name without waiting past a deadline. The system's
// lookup may block for the resolver's own time-outs (seconds per attempt and
// server); here it runs in the C library's resolver threads while the caller
// waits only as long as it may, and a lookup given up on finishes on its own
// without touching anything the caller freed.
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "session/connection.hpp"

namespace korvel::session {

// One address to connect to, as the system's lookup gives it.
struct ResolvedAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage addr{};
  socklen_t addrlen = 0;
};
using AddressList = std::vector<ResolvedAddress>;

// A lookup under way. Destroying it gives it up.
class PendingLookup {
 public:
  virtual ~PendingLookup() = default;
  // Waits at most slice for the result; nothing while the lookup still runs.
  // A failed lookup is an error of kind NotFound.
  virtual std::optional<Result<AddressList>> waitFor(std::chrono::milliseconds slice) = 0;
};

class NameResolver {
 public:
  virtual ~NameResolver() = default;
  // Starts looking up host for a TCP connect to port (a decimal number).
  virtual Result<std::unique_ptr<PendingLookup>> start(const std::string& host,
                                                       const std::string& port) = 0;
};

// The system's lookup (hosts file, DNS, … as the system is set up), run
// asynchronously.
NameResolver& systemResolver();

// The addresses of host and port, waited for until deadline (then an error of
// kind Timeout) or until stop is requested (kind Other, "given up").
Result<AddressList> lookupBefore(NameResolver& resolver, const std::string& host,
                                 const std::string& port, Clock::time_point deadline,
                                 std::stop_token stop);

}  // namespace korvel::session
