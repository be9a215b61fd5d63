#pragma once
// An App in a temporary program folder, with a test Shell that answers
// dialogs from a script and a log of every event the App emits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "core/bridge.hpp"
#include "core/window_shell.hpp"
#include "support/program_folder.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace korvel::test {

class TestShell : public Shell {
 public:
  // Answers in order; when they run out, every dialog fails.
  void answer(std::string caption);

  Result<std::string> showMessage(const MessageDialog& dialog) override;
  // The file dialogs answer in order: a path, an empty text (cancelled), or
  // a failure. When they run out, the user cancels.
  void choose(Result<std::string> path);
  Result<std::string> chooseFile(const OpenFileDialog& dialog) override;
  std::vector<OpenFileDialog> fileDialogs() const;
  void setTitle(const std::string& title) override;
  void setSize(WindowSize) override {}
  WindowSize size() const override { return {}; }
  void setMinSize(WindowSize) override {}
  void setAlwaysOnTop(bool) override {}
  void show() override {}
  void quit() override { quits++; }

  std::vector<MessageDialog> dialogs() const;
  std::string title() const;
  std::atomic<int> quits{0};

 private:
  mutable std::mutex mu_;
  std::deque<std::string> answers_;
  std::deque<Result<std::string>> chosen_;
  std::vector<OpenFileDialog> fileDialogs_;
  std::vector<MessageDialog> dialogs_;
  std::string title_;
};

// Every event of the hub, collected on a thread of its own.
class EventLog {
 public:
  explicit EventLog(EventHub& hub);
  ~EventLog();

  std::vector<Event> all() const;
  std::vector<nlohmann::json> payloads(std::string_view name) const;
  // Waits (bounded) until pred holds for the payloads of name.
  bool waitFor(std::string_view name,
               const std::function<bool(const std::vector<nlohmann::json>&)>& pred,
               std::chrono::milliseconds within = std::chrono::seconds(15)) const;

 private:
  EventHub& hub_;
  std::shared_ptr<EventQueue> queue_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
  std::jthread reader_;
};

// A clock that the test moves.
struct ManualClock {
  std::shared_ptr<std::atomic<std::int64_t>> ms =
      std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
  NowMs fn() const {
    return [ms = ms] { return ms->load(); };
  }
};

// Waits (bounded) until pred holds.
bool eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds within = std::chrono::seconds(15));

// The notices with the code.
std::vector<Notice> noticesWithCode(const App& app, std::string_view code);

// The pieces of an App test: a program folder, a test Shell, the bridge with
// a log of its events, and the App (made by the test), shut down at the end.
struct AppTest : ::testing::Test {
  ProgramFolder folder;
  TestShell shell;
  Bridge bridge;
  EventLog events{bridge.events};
  std::unique_ptr<App> app;

  // A bound operation called as the page calls it; a failure fails the test
  // and gives null.
  nlohmann::json call(std::string_view op, nlohmann::json args = nlohmann::json::array()) {
    auto result = bridge.operations.call(op, args);
    EXPECT_TRUE(result.has_value()) << op << ": " << result.error().text();
    return result ? *result : nlohmann::json();
  }

  void TearDown() override {
    if (app) app->shutdown();
  }
};

// An AppTest in demo mode on a clock the test moves.
struct DemoAppTest : AppTest {
  ManualClock clock;

  // config.yaml is demo mode with a cycle every second, then extraYaml; each
  // wait of the App's loops lasts a hundredth of its time. Without the
  // connection loop nothing connects, so no cycle runs but the ones the test
  // hands in.
  void startDemo(const std::string& extraYaml, bool superviseConnection);
  void advance(std::chrono::milliseconds d) { *clock.ms += d.count(); }
  std::int64_t nowMs() const { return clock.ms->load(); }
};

}  // namespace korvel::test
