#pragma once
// The page's way into the program: bound operations looked up by name, and
// named events fanned out to every listener (the page server's event streams,
// later the desktop window).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"

namespace korvel {

// Thrown by the argument helpers below. The registry turns it into an Invalid
// error (the page server answers 400), so a handler can read its arguments
// without checking each one by hand.
class BadArgument : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Operations {
 public:
  // Gets the call's arguments as a JSON array and returns the result record
  // (null for operations without a result).
  using Handler = std::function<nlohmann::json(const nlohmann::json& args)>;

  // Binding a name twice is a programming fault (std::logic_error).
  void bind(std::string name, Handler handler);
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

  // Runs the operation on the calling thread. NotFound for an unknown name;
  // Invalid for arguments that are not an array or that the handler refused;
  // Other ("internal error in <name>: ...") when the handler threw anything else.
  [[nodiscard]] Result<nlohmann::json> call(std::string_view name,
                                            const nlohmann::json& args) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const Handler>, std::less<>> handlers_;
};

namespace bridge_detail {
[[noreturn]] void badArgument(std::size_t index, std::string_view name, std::string_view problem);
const char* typeName(const nlohmann::json& value);
}  // namespace bridge_detail

// The message of a JSON library error without its "[json.exception...] " tag.
std::string_view jsonErrorText(const nlohmann::json::exception& e);

// The argument at index (0-based) as T. A missing argument, or one of another
// JSON type, throws BadArgument naming the argument: numbers are not taken as
// booleans, fractions not as integers, nothing but a JSON string as a text.
template <class T>
T arg(const nlohmann::json& args, std::size_t index, std::string_view name) {
  using bridge_detail::badArgument;
  if (!args.is_array() || index >= args.size()) badArgument(index, name, "missing");
  const nlohmann::json& value = args[index];
  const std::string got = std::string(", got ") + bridge_detail::typeName(value);
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) badArgument(index, name, "expected a boolean" + got);
    return value.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!value.is_number_integer()) badArgument(index, name, "expected an integer" + got);
    if (value.is_number_unsigned()) {
      const auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        badArgument(index, name, "out of range");
      return static_cast<T>(v);
    }
    const auto v = value.get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (v > 0 &&
         static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
      badArgument(index, name, "out of range");
    return static_cast<T>(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) badArgument(index, name, "expected a number" + got);
    return value.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) badArgument(index, name, "expected a text" + got);
    return value.get<std::string>();
  } else {
    // Records and lists: their own from_json decides.
    try {
      return value.get<T>();
    } catch (const nlohmann::json::exception& e) {
      badArgument(index, name, jsonErrorText(e));
    }
  }
}

// One named event; data is the payload already serialised as JSON.
struct Event {
  std::string name;
  std::string data;
};

// One listener's queue of events. Bounded: when the listener falls that far
// behind, the queue closes itself (overflowed) instead of holding up emit.
class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity) : capacity_(capacity) {}

  // The next event, waiting until one arrives, the queue closes or the
  // deadline passes; nullptr in the last two cases.
  std::shared_ptr<const Event> next(std::chrono::steady_clock::time_point deadline);
  // Ends the queue; events still queued are dropped and waiters wake.
  void close();
  bool closed() const;
  bool overflowed() const;

 private:
  friend class EventHub;
  // Never blocks. False when the queue is (or just became) closed.
  bool push(std::shared_ptr<const Event> event);

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<const Event>> events_;
  bool closed_ = false;
  bool overflowed_ = false;
};

class EventHub {
 public:
  static constexpr std::size_t kDefaultCapacity = 256;

  std::shared_ptr<EventQueue> subscribe(std::size_t capacity = kDefaultCapacity);
  // Closes the queue and forgets it.
  void unsubscribe(const std::shared_ptr<EventQueue>& queue);
  // Serialises the payload once and queues it for every open listener; never
  // waits for a listener. The name must be a non-empty line (programming fault
  // otherwise: it is framed into the event stream as it is).
  void emit(std::string_view name, const nlohmann::json& payload = nullptr);
  std::size_t listeners() const;
  // Called after each new subscription, outside the hub's lock.
  void onSubscribe(std::function<void()> hook);

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<EventQueue>> queues_;
  std::function<void()> subscribed_;
};

// Everything the page reaches: the bound operations and the events.
struct Bridge {
  Operations operations;
  EventHub events;
};

// JSON text of a value as the page receives it; invalid UTF-8 (say, from an
// instrument's reply) is replaced rather than failing the whole record.
std::string toJsonText(const nlohmann::json& value);

}  // namespace korvel
