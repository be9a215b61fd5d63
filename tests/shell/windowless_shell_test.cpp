/*
 * Drives WindowlessShell with a real Bridge, both with dialogs answered by a page and with page
 * dialogs turned off. Since run() blocks, most tests put it on a second thread while the test
 * thread plays the page, quits the shell or sends a signal. Journal records the hooks' order and
 * lets the test thread wait for a step. PageStream receives events over HTTP, and callPage sends
 * the page's answers back.
 */
#include "shell/windowless_shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <regex>

namespace korvel {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Limits the waits for journal entries and events, so a missing one fails the test instead of
// hanging it.
constexpr auto kBound = 10s;

// What the hooks and the shell did, in order.
class Journal {
 public:
  void add(std::string entry) {
    {
      std::lock_guard lock(mu_);
      entries_.push_back(std::move(entry));
    }
    cv_.notify_all();
  }
  // Looks through the whole history, so an entry added before the call also counts. The text must
  // match in full: "answer No" is not found by "answer".
  bool waitFor(const std::string& entry) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kBound, [&] { return std::ranges::count(entries_, entry) > 0; });
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> entries_;
};

struct PageAddress {
  int port = 0;
  std::string token;
};

// The whole address must match. One ending in :8123/?t=0af3 gives port 8123 and token "0af3";
// anything else leaves port 0, which the caller checks for.
PageAddress parseAddress(const std::string& address) {
  std::smatch m;
  if (!std::regex_match(address, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]+))")))
    return {};
  return {std::stoi(m[1]), m[2]};
}

// A browser page: holds the event stream open and keeps what arrives.
class PageStream {
 public:
  explicit PageStream(const PageAddress& page)
      : reader_([this, page](std::stop_token stop) {
          httplib::Client client("127.0.0.1", page.port);
          // Longer than kBound, so a quiet stream is not dropped while event() is still waiting.
          client.set_read_timeout(30, 0);
          // Returning false from the receiver cancels the request, but it runs only when data
          // arrives, so a stop request alone does not end a silent stream.
          client.Get("/api/events", {{"X-Korvel-Token", page.token}},
                     [&](const char* data, size_t size) {
                       {
                         std::lock_guard lock(mu_);
                         text_.append(data, size);
                       }
                       cv_.notify_all();
                       return !stop.stop_requested();
                     });
        }) {}

  // The data of the first event of that name.
  std::optional<json> event(const std::string& name) {
    // The pattern includes the line feed after the data, so an event that has only partly arrived
    // does not match yet.
    const std::regex frame("event: " + name + "\ndata: ([^\n]*)\n");
    std::smatch m;
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kBound, [&] { return std::regex_search(text_, m, frame); }))
      return std::nullopt;
    // The match points into text_, which the reader may reallocate, so it is parsed while the lock
    // is still held.
    return json::parse(m[1].str());
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  // Declared last so that the mutex, condition variable and text exist before the thread starts
  // and are destroyed only after it has been joined.
  std::jthread reader_;
};

// Gives the parsed body on status 200, the status number on any other, and the string "no answer"
// when no response came at all.
json callPage(const PageAddress& page, const std::string& op, const json& args) {
  httplib::Client client("127.0.0.1", page.port);
  auto res = client.Post("/api/call/" + op, {{"X-Korvel-Token", page.token}}, args.dump(),
                         "application/json");
  if (!res) return "no answer";
  return res->status == 200 ? json::parse(res->body) : json(res->status);
}

const MessageDialog kDebugQuestion{.kind = DialogKind::Question,
                                   .title = "Debug mode",
                                   .message = "Keep debugging?",
                                   .buttons = {"Yes", "No"},
                                   .defaultButton = "Yes"};

TEST(BrowserShell, RunsTheHooksInOrderAndThePageAnswersADialog) {
  Bridge bridge;
  PageServer server(bridge);
  WindowlessShell shell(bridge, {}, {});
  Journal journal;
  PageAddress page;
  ShellHooks hooks{
      .startup = [&](Shell&) { journal.add("startup"); },
      .domReady =
          [&] {
            journal.add("dom-ready");
            auto answer = shell.showMessage(kDebugQuestion);
            journal.add(answer ? "answer " + *answer : "failed " + answer.error().text());
          },
      .beforeClose =
          [&] {
            journal.add("before-close");
            return false;
          },
      .shutdown = [&] { journal.add("shutdown"); },
  };
  // Written by the runner thread without a lock, so it may be read only after the join.
  Status ran;
  std::jthread runner([&] {
    ran = shell.run(server, hooks, [&](const std::string& address) {
      // Must be stored before "announce" is added: the journal's mutex is what makes page visible
      // to the test thread once waitFor returns.
      page = parseAddress(address);
      journal.add("announce");
    });
  });
  ASSERT_TRUE(journal.waitFor("announce"));
  ASSERT_NE(page.port, 0);
  // Nothing counts as loaded until a page connects.
  EXPECT_THAT(journal.entries(), ElementsAre("startup", "announce"));

  // Connecting sets off dom-ready, whose hook then blocks in showMessage until the AnswerDialog
  // call below delivers "No".
  PageStream stream(page);
  auto dialog = stream.event("dialog");
  ASSERT_TRUE(dialog.has_value());
  EXPECT_EQ(dialog->at("title"), "Debug mode");
  EXPECT_EQ(callPage(page, "AnswerDialog", {dialog->at("id"), "No"}), json(true));
  ASSERT_TRUE(journal.waitFor("answer No"));

  shell.quit();
  runner.join();
  ASSERT_TRUE(ran.has_value()) << ran.error().text();
  // There is no "before-close" here: quit() ends the run without asking that hook.
  EXPECT_THAT(journal.entries(),
              ElementsAre("startup", "announce", "dom-ready", "answer No", "shutdown"));
  EXPECT_EQ(callPage(page, "AnswerDialog", {1, "No"}), "no answer") << "the server still runs";
}

TEST(BrowserShell, QuitReleasesAHookWaitingForAnAnswer) {
  Bridge bridge;
  // Subscribed before the run starts, because the startup hook asks its question straight away.
  auto page = bridge.events.subscribe();  // a page that never answers
  PageServer server(bridge);
  WindowlessShell shell(bridge, {}, {});
  // Starts out as a success, so the final check proves that the hook stored an error.
  Result<std::string> answer = "";
  bool shutdownRan = false;
  std::jthread runner([&] {
    (void)shell.run(server,
                    {.startup = [&](Shell& s) { answer = s.showMessage(kDebugQuestion); },
                     .shutdown = [&] { shutdownRan = true; }},
                    [](const std::string&) {});
  });
  // Receiving the dialog event shows that the question has been put before quit() is called.
  auto event = page->next(std::chrono::steady_clock::now() + kBound);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->name, "dialog");

  shell.quit();
  runner.join();
  EXPECT_FALSE(answer.has_value());
  EXPECT_TRUE(shutdownRan);
}

TEST(HeadlessShell, DialogsFailAtOnceEvenWithAPageConnected) {
  Bridge bridge;
  // With a page present, the failure can only come from pageDialogs being off.
  auto page = bridge.events.subscribe();
  WindowlessShell shell(bridge, {}, {.pageDialogs = false});

  auto answer = shell.showMessage(kDebugQuestion);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().is(ErrorKind::NotConnected));
  EXPECT_FALSE(shell.chooseFile({.title = "Choose"}).has_value());
  EXPECT_FALSE(bridge.operations.contains("AnswerDialog"));
  // A deadline of now only looks at what is already queued.
  EXPECT_EQ(page->next(std::chrono::steady_clock::now()), nullptr) << "an event was sent";

  // The window operations keep the size for whoever asks.
  EXPECT_EQ(shell.size().width, 1040);
  shell.setSize({180, 70});
  EXPECT_EQ(shell.size().width, 180);
  EXPECT_EQ(shell.size().height, 70);
}

TEST(HeadlessShell, SigtermEndsTheRunThroughShutdown) {
  // Kept to compare with the handler found after the run.
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  Bridge bridge;
  PageServer server(bridge);
  WindowlessShell shell(bridge, {}, {.pageDialogs = false});
  Journal journal;
  std::jthread runner([&] {
    (void)shell.run(server,
                    {.startup = [&](Shell&) { journal.add("startup"); },
                     .shutdown = [&] { journal.add("shutdown"); }},
                    [](const std::string&) {});
  });
  // The signal has to wait for startup: under the default action SIGTERM would end the test
  // process itself.
  ASSERT_TRUE(journal.waitFor("startup"));

  ::kill(::getpid(), SIGTERM);
  ASSERT_TRUE(journal.waitFor("shutdown"));
  runner.join();
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler) << "the signal handler was not restored";
}

TEST(HeadlessShell, APageServerThatCannotListenFailsTheRunBeforeAnyHook) {
  Bridge bridge;
  PageServer holder(bridge);
  ASSERT_TRUE(holder.start().has_value());
  // Asks for the port that holder is already listening on, so start-up must fail.
  PageServer server(bridge, {.port = holder.port()});
  WindowlessShell shell(bridge, {}, {.pageDialogs = false});
  bool hookRan = false;
  // Both hooks and the announce callback set the same flag, so one check covers all three.
  auto ran = shell.run(
      server, {.startup = [&](Shell&) { hookRan = true; }, .shutdown = [&] { hookRan = true; }},
      [&](const std::string&) { hookRan = true; });
  ASSERT_FALSE(ran.has_value());
  EXPECT_THAT(ran.error().text(), ::testing::HasSubstr("cannot listen"));
  EXPECT_FALSE(hookRan);
}

}  // namespace
}  // namespace korvel
