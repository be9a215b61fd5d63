#pragma once
// An App connected over TCP on 127.0.0.1 to a peer whose replies the test
// sets line by line, with a WarningsService of the test's own on the App's
// context: its clock is the test's manual clock, its waits are a thousandth
// of their length, and its mails go to a recorder. The App runs no warnings
// loop, and its other loops stay idle (their waits are a thousand times
// longer).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/task_runner.hpp"
#include "support/app_fixture.hpp"
#include "support/instrument_double.hpp"
#include "warnings/warnings_service.hpp"

namespace korvel::test {

// The account the recorder pretends to deliver to.
inline constexpr const char* kMailConfig =
    "smtp:\n  server: mail.invalid\n  port: 587\n  sender: korvel@lab.example\n"
    "  recipients: [a@lab.example]\n";

// Two channels selected first; the warnings are the test's.
inline std::string benchProfile(const std::string& warningsYaml, const std::string& extra = "") {
  return "device:\n  name: \"Bench Warn\"\n  channels: 2\n  channel_mode: select\n"
         "  select_delay_ms: 1\n  status_format: dec\n" +
         extra +
         "select_channel: \"INST:NSEL {ch}\"\nread_voltage: \"MEAS:VOLT?\"\n"
         "read_current: \"MEAS:CURR?\"\n" +
         warningsYaml;
}

struct WarningsFixture : AppTest {
 private:
  // Declared before everything that uses them, so they go last.
  mutable std::mutex mu_;
  std::map<std::string, Action> replies_;
  std::function<std::optional<Action>(const std::string&)> first_;
  std::vector<mail::WarningMail> mails_;

 public:
  ManualClock clock;
  std::unique_ptr<TaskRunner> tasks;
  std::unique_ptr<ServiceContext> ctx;
  std::unique_ptr<WarningsService> warnings;

  // Starts the App on the profile (and config lines), connects and
  // identifies it.
  void start(const std::string& profileText, const std::string& configExtra = kMailConfig) {
    folder.write("devices/bench.yaml", profileText);
    folder.writeConfig(fmt::format(
        "scpi_config_file: bench.yaml\ntimeout_ms: 200\nupdate_interval_sec: 3600\n"
        "ethernet: {{ip: 127.0.0.1, port: {}}}\n{}",
        peer.port(), configExtra));
    AppOptions options;
    options.now = clock.fn();
    options.timeScale = 1000;
    options.superviseConnection = false;
    options.superviseWarnings = false;
    options.monitorAtStart = false;
    app = std::make_unique<App>(bridge, options);
    app->startup(shell);
    ASSERT_EQ(app->instrument().profile()->DisplayName(), "Bench Warn");
    ASSERT_TRUE(app->instrument().supply().ConnectEthernet(InstrumentDouble::host(), peer.port()));
    app->instrument().setIdn("BENCH,PSU,1,1.0");
    app->instrument().setIdentified(true);

    tasks = std::make_unique<TaskRunner>(app->notices(), 0.001);
    const ServiceContext& in = app->context();
    ctx = std::make_unique<ServiceContext>(ServiceContext{in.notices, in.events, in.texts,
                                                          in.config, in.instrument, *tasks,
                                                          in.clock, in.dialogs, in.trail});
    warnings = std::make_unique<WarningsService>(*ctx, [this](const Translator*, const SMTPConfig&,
                                                              const mail::WarningMail& mail) {
      std::lock_guard lock(mu_);
      mails_.push_back(mail);
      return mail::MailResult{true, "Email sent successfully"};
    });
    app->instrument().listen(*warnings);
  }

  void TearDown() override {
    if (tasks) {
      tasks->stop();
      tasks->join();
    }
    if (app) app->shutdown();
  }

  // The peer answers line with action from now on (silence when never set).
  void reply(const std::string& line, Action action) {
    std::lock_guard lock(mu_);
    replies_[line] = std::move(action);
  }
  void reply(const std::string& line, const std::string& text) { reply(line, Action::reply(text)); }
  // A handler that decides before the replies set with reply().
  void handle(std::function<std::optional<Action>(const std::string&)> first) {
    std::lock_guard lock(mu_);
    first_ = std::move(first);
  }

  void advance(std::chrono::milliseconds d) { *clock.ms += d.count(); }

  std::vector<mail::WarningMail> mails() const {
    std::lock_guard lock(mu_);
    return mails_;
  }
  // How often the peer received line.
  std::size_t received(const std::string& line) const {
    const auto all = peer.lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }
  // Waits (bounded) until the n-th "warnings-count" has come; its count, -1
  // when it did not come.
  int nthCount(std::size_t n) const {
    int count = -1;
    events.waitFor("warnings-count", [&](const std::vector<nlohmann::json>& all) {
      if (all.size() < n) return false;
      count = all[n - 1].get<int>();
      return true;
    });
    return count;
  }

  // Last: its thread answers from the members above.
  InstrumentDouble peer{[this](const std::string& line) { return answer(line); }};

 private:
  Action answer(const std::string& line) {
    std::function<std::optional<Action>(const std::string&)> first;
    {
      std::lock_guard lock(mu_);
      first = first_;
    }
    if (first) {
      if (auto action = first(line)) return *action;
    }
    std::lock_guard lock(mu_);
    const auto it = replies_.find(line);
    return it == replies_.end() ? Action::silence() : it->second;
  }
};

}  // namespace korvel::test
