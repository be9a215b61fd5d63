/*
 * Runs named operations for a caller and hands named events to listeners. A call looks up its
 * handler under a shared lock, runs it outside that lock and turns exceptions derived from
 * std::exception into error results. An emitted event is serialised once and shared by the queues,
 * each of which a listener drains with next. A queue that closes, by request or by overflow,
 * refuses further events, and the hub drops it on the next emit. The hub takes a queue's lock
 * while holding its own, so queue code must not call back into the hub.
 */
#include "core/bridge.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace korvel {

void Operations::bind(std::string name, Handler handler) {
  std::unique_lock lock(mu_);
  auto shared = std::make_shared<const Handler>(std::move(handler));
  // emplace leaves an existing entry alone, so the first handler survives a second bind. The name
  // is copied, not moved, because the message still needs it.
  if (!handlers_.emplace(name, std::move(shared)).second)
    throw std::logic_error("operation bound twice: " + name);
}

bool Operations::contains(std::string_view name) const {
  std::shared_lock lock(mu_);
  return handlers_.find(name) != handlers_.end();
}

std::vector<std::string> Operations::names() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  for (const auto& entry : handlers_) out.push_back(entry.first);
  return out;
}

Result<nlohmann::json> Operations::call(std::string_view name, const nlohmann::json& args) const {
  std::shared_ptr<const Handler> handler;
  {
    std::shared_lock lock(mu_);
    auto it = handlers_.find(name);
    if (it == handlers_.end())
      return fail(ErrorKind::NotFound, fmt::format("unknown operation {}", name));
    // The copied pointer keeps the handler alive after the lock is released, so a slow operation
    // does not hold up bind and a handler may itself use the registry.
    handler = it->second;
  }
  // An operation without parameters still needs an empty array; null is refused.
  if (!args.is_array())
    return fail(ErrorKind::Invalid, fmt::format("{}: the arguments must be a JSON array", name));
  try {
    // BadArgument derives from std::exception, so its catch has to come first, or refused
    // arguments would be reported as internal errors.
    return (*handler)(args);
  } catch (const BadArgument& e) {
    return fail(ErrorKind::Invalid, fmt::format("{}: {}", name, e.what()));
  } catch (const std::exception& e) {
    return fail(ErrorKind::Other, fmt::format("internal error in {}: {}", name, e.what()));
  }
}

namespace bridge_detail {

void badArgument(std::size_t index, std::string_view name, std::string_view problem) {
  // Positions are shown from 1: index 0 named title gives "bad argument 1 (title): missing".
  throw BadArgument(fmt::format("bad argument {} ({}): {}", index + 1, name, problem));
}

const char* typeName(const nlohmann::json& value) {
  // is_number is also true for integers, so the narrower test comes first.
  if (value.is_number_integer()) return "an integer";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "a text";
  if (value.is_boolean()) return "a boolean";
  if (value.is_null()) return "null";
  if (value.is_array()) return "a list";
  if (value.is_object()) return "an object";
  return "a binary value";
}

}  // namespace bridge_detail

std::shared_ptr<const Event> EventQueue::next(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  // The condition is tested before waiting, so an event already queued is returned even if the
  // deadline has passed.
  cv_.wait_until(lock, deadline, [&] { return closed_ || !events_.empty(); });
  if (closed_ || events_.empty()) return nullptr;
  auto event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void EventQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    events_.clear();
  }
  cv_.notify_all();
}

bool EventQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool EventQueue::overflowed() const {
  std::lock_guard lock(mu_);
  return overflowed_;
}

bool EventQueue::push(std::shared_ptr<const Event> event) {
  bool open;
  {
    std::lock_guard lock(mu_);
    // With capacity 2 and two events waiting, a third push empties and closes the queue and
    // returns false, which makes emit forget it.
    if (closed_) return false;
    if (events_.size() >= capacity_) {
      // A listener this far behind is stuck; dropping single events would
      // leave it with a silently wrong picture, so it is cut off and has to
      // reconnect (and re-read the state) instead.
      overflowed_ = true;
      closed_ = true;
      events_.clear();
    } else {
      events_.push_back(std::move(event));
    }
    open = !closed_;
  }
  cv_.notify_all();
  return open;
}

std::shared_ptr<EventQueue> EventHub::subscribe(std::size_t capacity) {
  // At capacity 0 the very first push would count as an overflow, hence the minimum of 1.
  auto queue = std::make_shared<EventQueue>(std::max<std::size_t>(capacity, 1));
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    queues_.push_back(queue);
    hook = subscribed_;
  }
  // Called without the lock because a hook that emits would otherwise deadlock on mu_. The queue
  // is already registered, so such events reach the new listener.
  if (hook) hook();
  return queue;
}

void EventHub::unsubscribe(const std::shared_ptr<EventQueue>& queue) {
  // Closing first wakes a listener blocked in next. The erase finds nothing if emit has already
  // dropped the queue.
  queue->close();
  std::lock_guard lock(mu_);
  std::erase(queues_, queue);
}

void EventHub::emit(std::string_view name, const nlohmann::json& payload) {
  // Checked before looking for listeners, so a bad name throws even when nobody listens.
  if (name.empty() || name.find_first_of("\r\n") != std::string_view::npos)
    throw std::invalid_argument(fmt::format("bad event name '{}'", name));
  {
    // Without a page nothing is serialised: the measurement cycle emits
    // every second whether or not anyone listens.
    std::lock_guard lock(mu_);
    if (queues_.empty()) return;
  }
  // Serialising happens between the two locks, so a large payload does not block subscribe; a
  // listener that joins meanwhile also gets the event.
  auto event = std::make_shared<const Event>(Event{std::string(name), toJsonText(payload)});
  std::lock_guard lock(mu_);
  std::erase_if(queues_, [&](const std::shared_ptr<EventQueue>& q) { return !q->push(event); });
}

void EventHub::onSubscribe(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  // There is one hook: a later call replaces the earlier one.
  subscribed_ = std::move(hook);
}

std::size_t EventHub::listeners() const {
  std::lock_guard lock(mu_);
  return queues_.size();
}

// The result points into the exception's own message and must not be used after e is gone.
std::string_view jsonErrorText(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  if (auto close = what.find("] "); what.starts_with("[json.exception") && close != what.npos)
    what.remove_prefix(close + 2);
  return what;
}

std::string toJsonText(const nlohmann::json& value) {
  // An indent of -1 gives a single line, and line breaks inside strings are escaped, so the text
  // itself holds none.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace korvel
