/*
 * Answers graph requests by passing them to the graph data functions together with what the caller
 * does not send: the store or log folder, the instrument's channel count and the current texts.
 * The bound handlers capture this object, so it must outlive their use. The reset time is atomic
 * because ResetGraphTime writes it while GetGraphDataDB may be reading it.
 */
#include "graph/graph_service.hpp"

#include <nlohmann/json.hpp>

#include "core/bridge.hpp"
#include "i18n/translator.hpp"
#include "platform/paths.hpp"

namespace korvel {

using nlohmann::json;

GraphService::GraphService(const ServiceContext& ctx, StoreLink& store, GraphRunLinks runs)
    : ctx_(ctx), store_(store), runs_(std::move(runs)), appStart_(ctx.clock.now()) {}

void GraphService::bind(Operations& ops) {
  ops.bind("GetGraphDataDB", [this](const json& args) {
    return json(GetGraphDataDB(arg<std::vector<int>>(args, 0, "channels")));
  });
  ops.bind("GetGraphDataDBSince", [this](const json& args) {
    return json(GetGraphDataDBSince(arg<std::vector<int>>(args, 0, "channels"),
                                    arg<std::int64_t>(args, 1, "startMs")));
  });
  ops.bind("GetGraphData", [this](const json& args) {
    return json(GetGraphData(arg<std::vector<int>>(args, 0, "channels")));
  });
  ops.bind("GetGraphAnchors", [this](const json&) { return json(GetGraphAnchors()); });
  ops.bind("ResetGraphTime", [this](const json&) {
    ResetGraphTime();
    return json(nullptr);
  });
}

GraphResponse GraphService::GetGraphDataDB(std::vector<int> channels) {
  // Held in a local until the query has returned, because only a raw pointer is passed on. The
  // translator from tr() is a temporary that lives to the end of the same call.
  const auto store = store_.get();
  return graphDataDB(store.get(), std::move(channels), ctx_.instrument.channels(),
                     graphResetSec_.load(), ctx_.texts.tr().get());
}

// The caller's start time takes the place of the reset time here, so ResetGraphTime has no
// influence on this result.
GraphResponse GraphService::GetGraphDataDBSince(std::vector<int> channels, std::int64_t sinceMs) {
  const auto store = store_.get();
  return graphDataDBSince(store.get(), std::move(channels), ctx_.instrument.channels(), sinceMs,
                          ctx_.texts.tr().get());
}

GraphResponse GraphService::GetGraphData(std::vector<int> channels) {
  return graphDataLog(logCache_, resolvePath("logfiles"), std::move(channels),
                      ctx_.instrument.channels(), ctx_.texts.tr().get());
}

GraphAnchors GraphService::GetGraphAnchors() const {
  return graphAnchors(appStart_, runs_.lastStart(), runs_.active());
}

void GraphService::ResetGraphTime() {
  ctx_.trail.action("ResetGraphTime", "");
  graphResetSec_ = graphResetSeconds(ctx_.clock.now());
}

}  // namespace korvel
