#pragma once
// The profile's status registers, decoded bit by bit, and its misc queries,
// read from the instrument when the page asks.
#include <vector>

#include "core/context.hpp"
#include "warnings/status_decode.hpp"

namespace korvel {

class Operations;

class StatusService {
 public:
  explicit StatusService(const ServiceContext& ctx) : ctx_(ctx) {}

  void bind(Operations& ops);

  // One entry per status command in profile order; without a device one
  // entry "no_device", without status commands one entry "not_configured".
  StatusResult GetSystemStatus();
  // One entry per misc query in profile order; empty without a device.
  std::vector<MiscQueryResult> GetMiscQueries();

 private:
  ServiceContext ctx_;
};

}  // namespace korvel
