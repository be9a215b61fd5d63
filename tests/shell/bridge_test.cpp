/*
 * Exercises a table of named handlers called with JSON arguments, the decoding of one argument by
 * position, and an event hub that gives each subscriber its own queue. A call passes its JSON
 * array to the bound handler, which pulls typed values out with arg; what the handler throws comes
 * back from call as an error value. An emitted payload becomes JSON text and waits in the queues
 * until a reader takes it with next, which returns null at its deadline or once the queue is
 * closed. Operations and hubs are local to each test, so no state passes between tests.
 */
#include "core/bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace korvel {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

struct Channel {
  int number = 0;
  std::string label;
};
// nlohmann finds this decoder by argument-dependent lookup, so it has to stay in the namespace of
// Channel. at() throws on a missing key and get_to() on a wrong type; the record test below relies
// on both.
void from_json(const json& j, Channel& c) {
  j.at("number").get_to(c.number);
  j.at("label").get_to(c.label);
}

TEST(Operations, CallsTheBoundHandlerWithItsArguments) {
  Operations ops;
  ops.bind("SetOutput", [](const json& args) {
    return json{{"channel", arg<int>(args, 0, "channel")}, {"on", arg<bool>(args, 1, "on")}};
  });
  // A handler with nothing to report returns a default json, which is null.
  ops.bind("ExitApp", [](const json&) { return json(); });

  auto result = ops.call("SetOutput", json::array({2, true}));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // The extra parentheses keep the preprocessor from splitting the braced value at its commas.
  EXPECT_EQ(*result, (json{{"channel", 2}, {"on", true}}));
  EXPECT_EQ(ops.call("ExitApp", json::array()).value(), json());
  // The names do not come in binding order: ExitApp was bound second and is listed first.
  EXPECT_EQ(ops.names(), (std::vector<std::string>{"ExitApp", "SetOutput"}));
  EXPECT_TRUE(ops.contains("ExitApp"));
  EXPECT_FALSE(ops.contains("exitapp"));
}

TEST(Operations, BindingANameTwiceIsAProgrammingFault) {
  Operations ops;
  ops.bind("GetVersion", [](const json&) { return json("8.0.0"); });
  // A second bind throws directly instead of returning an error value, and the call after it shows
  // that the first handler stays in place.
  EXPECT_THROW(ops.bind("GetVersion", [](const json&) { return json("other"); }), std::logic_error);
  EXPECT_EQ(ops.call("GetVersion", json::array()).value(), "8.0.0");
}

TEST(Operations, FailuresBecomeErrorValuesOfTheirKind) {
  Operations ops;
  ops.bind("Needs", [](const json& args) { return json(arg<std::string>(args, 0, "file")); });
  // The return type is spelled out because a body that only throws would be deduced as void.
  ops.bind("Broken", [](const json&) -> json { throw std::runtime_error("map::at"); });

  struct Case {
    const char* op;
    json args;
    ErrorKind kind;
    const char* text;
  };
  // Each text carries the operation's name. Positions are counted from 1 in messages, so index 0
  // reads "argument 1". A bad argument is the caller's mistake and gives Invalid, while another
  // exception from the handler gives Other and is marked as internal.
  const Case cases[] = {
      {"Missing", json::array(), ErrorKind::NotFound, "unknown operation Missing"},
      {"Needs", json::object(), ErrorKind::Invalid, "Needs: the arguments must be a JSON array"},
      {"Needs", json::array(), ErrorKind::Invalid, "Needs: bad argument 1 (file): missing"},
      {"Needs", json::array({7}), ErrorKind::Invalid,
       "Needs: bad argument 1 (file): expected a text, got an integer"},
      {"Broken", json::array(), ErrorKind::Other, "internal error in Broken: map::at"},
  };
  for (const auto& c : cases) {
    auto result = ops.call(c.op, c.args);
    ASSERT_FALSE(result.has_value()) << c.op << " " << c.args;
    EXPECT_TRUE(result.error().is(c.kind)) << result.error().text();
    EXPECT_EQ(result.error().text(), c.text);
  }
}

// Reads argument 0 as T and returns what the helper said, or "ok".
template <class T>
std::string readAs(const json& value) {
  // Only BadArgument is turned into text; another exception type would escape and fail the calling
  // test.
  try {
    (void)arg<T>(json::array({value}), 0, "x");
    return "ok";
  } catch (const BadArgument& e) {
    return e.what();
  }
}

TEST(Arguments, AcceptOnlyTheirOwnJsonType) {
  struct Case {
    json value;
    std::string asBool, asInt, asUnsigned, asDouble, asString;
  };
  const std::string ok = "ok";
  // No value is converted across types: 1.5 is not cut to an integer and "1" is not parsed.
  // Integers must also fit the target: -1 suits int but not unsigned, and 4294967296 is 2^32, one
  // more than a 32-bit unsigned can hold, yet it is still accepted as a double.
  const Case cases[] = {
      {true, ok, "bad argument 1 (x): expected an integer, got a boolean",
       "bad argument 1 (x): expected an integer, got a boolean",
       "bad argument 1 (x): expected a number, got a boolean",
       "bad argument 1 (x): expected a text, got a boolean"},
      {1, "bad argument 1 (x): expected a boolean, got an integer", ok, ok, ok,
       "bad argument 1 (x): expected a text, got an integer"},
      {-1, "bad argument 1 (x): expected a boolean, got an integer", ok,
       "bad argument 1 (x): out of range", ok,
       "bad argument 1 (x): expected a text, got an integer"},
      {1.5, "bad argument 1 (x): expected a boolean, got a number",
       "bad argument 1 (x): expected an integer, got a number",
       "bad argument 1 (x): expected an integer, got a number", ok,
       "bad argument 1 (x): expected a text, got a number"},
      {"1", "bad argument 1 (x): expected a boolean, got a text",
       "bad argument 1 (x): expected an integer, got a text",
       "bad argument 1 (x): expected an integer, got a text",
       "bad argument 1 (x): expected a number, got a text", ok},
      {nullptr, "bad argument 1 (x): expected a boolean, got null",
       "bad argument 1 (x): expected an integer, got null",
       "bad argument 1 (x): expected an integer, got null",
       "bad argument 1 (x): expected a number, got null",
       "bad argument 1 (x): expected a text, got null"},
      {json(4294967296LL), "bad argument 1 (x): expected a boolean, got an integer",
       "bad argument 1 (x): out of range", "bad argument 1 (x): out of range", ok,
       "bad argument 1 (x): expected a text, got an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(readAs<bool>(c.value), c.asBool);
    EXPECT_EQ(readAs<int>(c.value), c.asInt);
    EXPECT_EQ(readAs<unsigned>(c.value), c.asUnsigned);
    EXPECT_EQ(readAs<double>(c.value), c.asDouble);
    EXPECT_EQ(readAs<std::string>(c.value), c.asString);
  }
  // This value lies below the 32-bit minimum of -2147483648, so it passes only if the decoding
  // keeps all 64 bits.
  EXPECT_EQ(arg<std::int64_t>(json::array({-9000000000LL}), 0, "x"), -9000000000LL);
  EXPECT_EQ(arg<double>(json::array({3}), 0, "x"), 3.0);
}

TEST(Arguments, RecordsAndListsUseTheirOwnDecoderAndNameTheArgument) {
  // In nlohmann's brace syntax a list of pairs that start with a string becomes an object, while
  // 1, 2, 3 becomes an array.
  const json args = json::array({"x", json{{"number", 3}, {"label", "DUT"}}, json{1, 2, 3}});
  const Channel c = arg<Channel>(args, 1, "settings");
  EXPECT_EQ(c.number, 3);
  EXPECT_EQ(c.label, "DUT");
  EXPECT_EQ(arg<std::vector<int>>(args, 2, "channels"), (std::vector<int>{1, 2, 3}));

  // The library starts its exception texts with a bracketed id. The exact comparison shows that
  // this id is removed before the text is put behind the argument's position.
  EXPECT_EQ(readAs<Channel>(json{{"number", "three"}, {"label", "DUT"}}),
            "bad argument 1 (x): type must be number, but is string");
  EXPECT_THAT(readAs<Channel>(json{{"label", "DUT"}}),
              HasSubstr("bad argument 1 (x): key 'number' not found"));
  // The array has three elements, so index 3 is the first one past its end.
  EXPECT_THROW((void)arg<Channel>(args, 3, "settings"), BadArgument);
}

TEST(EventHub, FansOutEachEventToEveryListenerInOrder) {
  EventHub hub;
  auto a = hub.subscribe();
  auto b = hub.subscribe();
  hub.emit("notice", json{{"text", "one"}});
  // Without a payload the event carries the JSON text null, not an empty text.
  hub.emit("graph-refresh");
  const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Both events were queued before either reader started, so neither queue depends on how fast the
  // other is read.
  for (auto& q : {a, b}) {
    auto first = q->next(soon);
    auto second = q->next(soon);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name, "notice");
    EXPECT_EQ(first->data, R"({"text":"one"})");
    EXPECT_EQ(second->name, "graph-refresh");
    EXPECT_EQ(second->data, "null");
  }
  // Nothing more: next() gives up at its deadline.
  EXPECT_EQ(a->next(std::chrono::steady_clock::now()), nullptr);
  // Null from next is ambiguous by itself; closed() tells a passed deadline from a finished queue.
  EXPECT_FALSE(a->closed());

  hub.unsubscribe(a);
  // Emitted after a has left, so only b receives it. b was emptied in the loop above, which makes
  // this its next event.
  hub.emit("warnings-count", 2);
  EXPECT_TRUE(a->closed());
  EXPECT_EQ(a->next(soon), nullptr);
  EXPECT_EQ(b->next(soon)->data, "2");
  EXPECT_EQ(hub.listeners(), 1u);
}

TEST(EventHub, CutsOffAListenerThatFallsBehindWithoutHoldingUpTheOthers) {
  EventHub hub;
  auto stuck = hub.subscribe(3);
  auto live = hub.subscribe(3);
  // live takes each event at once and never has more than one waiting. stuck never reads, so ten
  // events are too many for its limit of 3.
  for (int i = 0; i < 10; ++i) {
    hub.emit("measurement", i);
    EXPECT_EQ(live->next(std::chrono::steady_clock::now())->data, std::to_string(i));
  }
  EXPECT_TRUE(stuck->closed());
  EXPECT_TRUE(stuck->overflowed());
  EXPECT_EQ(stuck->next(std::chrono::steady_clock::now()), nullptr);  // the backlog is dropped
  EXPECT_FALSE(live->overflowed());
  // Nobody called unsubscribe: the hub itself dropped the listener that overflowed.
  EXPECT_EQ(hub.listeners(), 1u);
}

TEST(EventHub, CloseWakesAWaitingReader) {
  EventHub hub;
  auto q = hub.subscribe();
  // close may run before or after next starts waiting, and both orders must end in null. The
  // thread is declared after the queue and the hub, so it is joined before they are destroyed.
  std::jthread closer([&] { q->close(); });
  // Without the wake-up this would wait an hour.
  EXPECT_EQ(q->next(std::chrono::steady_clock::now() + std::chrono::hours(1)), nullptr);
  EXPECT_TRUE(q->closed());
  EXPECT_FALSE(q->overflowed());
}

TEST(EventHub, ManyEmittersReachAReaderCompletely) {
  EventHub hub;
  constexpr int kThreads = 4, kEach = 500;
  // Reading starts only after all emitters are done, so the queue needs room for all 4 * 500 =
  // 2000 events or it would be cut off.
  auto q = hub.subscribe(kThreads * kEach);
  {
    // Leaving this block destroys the jthreads, which joins them.
    std::vector<std::jthread> emitters;
    for (int t = 0; t < kThreads; ++t)
      emitters.emplace_back([&hub, t] {
        // t is captured by value because the loop goes on changing it while the threads run.
        for (int i = 0; i < kEach; ++i) hub.emit("measurement", json{{"t", t}, {"i", i}});
      });
  }
  // Starting at -1 makes 0 the first number expected from each emitter.
  std::vector<int> lastSeen(kThreads, -1);
  for (int n = 0; n < kThreads * kEach; ++n) {
    auto e = q->next(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(e);
    const json j = json::parse(e->data);
    // Each emitter's events stay in its order.
    EXPECT_EQ(j["i"].get<int>(), lastSeen[j["t"].get<int>()] + 1);
    lastSeen[j["t"].get<int>()] = j["i"].get<int>();
  }
  // Every emitter must have reached its last number, 499.
  EXPECT_EQ(lastSeen, std::vector<int>(kThreads, kEach - 1));
}

TEST(EventHub, PayloadTextSurvivesBadUtf8AndNamesMustBeOneLine) {
  EventHub hub;
  auto q = hub.subscribe();
  // Neither byte can occur in UTF-8, and nlohmann's dump throws on such text by default. Here each
  // bad byte becomes one U+FFFD, written EF BF BD, and the rest of the text is kept.
  hub.emit("notice", json{{"text", std::string("reply \xff\xfe")}});
  const auto e = q->next(std::chrono::steady_clock::now());
  ASSERT_TRUE(e);
  EXPECT_EQ(json::parse(e->data)["text"], "reply \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_THROW(hub.emit("", 1), std::invalid_argument);
  // In a line-based event text, the part after the break would read as a data line of its own.
  EXPECT_THROW(hub.emit("notice\ndata: forged", 1), std::invalid_argument);
}

}  // namespace
}  // namespace korvel
