/*
 * Lets tests run the application without a user: a shell that answers dialogs from queues, a log
 * that collects hub events, and a start in demo mode. Answers and file choices are used up in the
 * order they were queued, and each dialog is kept for later checks. EventLog fills its list on a
 * thread of its own, so its readers take the lock and get copies. waitFor wakes on each new event,
 * while eventually polls for conditions that send none.
 */
#include "support/app_fixture.hpp"

namespace korvel::test {

void TestShell::answer(std::string caption) {
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(caption));
}

// The dialog is recorded even when no answer is queued. The call then fails at once instead of
// waiting, so a test must queue its answer before the dialog opens.
Result<std::string> TestShell::showMessage(const MessageDialog& dialog) {
  std::lock_guard lock(mu_);
  dialogs_.push_back(dialog);
  if (answers_.empty()) return fail(ErrorKind::Other, "no answer");
  std::string caption = std::move(answers_.front());
  answers_.pop_front();
  return caption;
}

void TestShell::choose(Result<std::string> path) {
  std::lock_guard lock(mu_);
  chosen_.push_back(std::move(path));
}

Result<std::string> TestShell::chooseFile(const OpenFileDialog& dialog) {
  std::lock_guard lock(mu_);
  fileDialogs_.push_back(dialog);
  // With nothing queued the result is an empty path, which counts as success. To test a failure,
  // queue an error through choose().
  if (chosen_.empty()) return std::string();
  Result<std::string> path = std::move(chosen_.front());
  chosen_.pop_front();
  return path;
}

std::vector<OpenFileDialog> TestShell::fileDialogs() const {
  std::lock_guard lock(mu_);
  return fileDialogs_;
}

void TestShell::setTitle(const std::string& title) {
  std::lock_guard lock(mu_);
  title_ = title;
}

std::vector<MessageDialog> TestShell::dialogs() const {
  std::lock_guard lock(mu_);
  return dialogs_;
}

std::string TestShell::title() const {
  std::lock_guard lock(mu_);
  return title_;
}

EventLog::EventLog(EventHub& hub)
    : hub_(hub), queue_(hub.subscribe(100000)), reader_([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
          // The 50 ms limit bounds how long a stop request can go unnoticed while no events
          // arrive.
          auto event =
              queue_->next(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
          if (!event) continue;
          {
            std::lock_guard lock(mu_);
            events_.push_back(*event);
          }
          cv_.notify_all();
        }
      }) {}

EventLog::~EventLog() {
  // The thread must have ended before the queue is unsubscribed, since it reads from that queue
  // until it stops.
  reader_.request_stop();
  reader_.join();
  hub_.unsubscribe(queue_);
}

std::vector<Event> EventLog::all() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<nlohmann::json> EventLog::payloads(std::string_view name) const {
  std::vector<nlohmann::json> out;
  for (const Event& e : all())
    if (e.name == name) out.push_back(nlohmann::json::parse(e.data));
  return out;
}

// Events logged before the call count too, because pred sees all payloads of that name so far. It
// runs with the lock held, so it must not call all() or payloads() on the same log.
bool EventLog::waitFor(std::string_view name,
                       const std::function<bool(const std::vector<nlohmann::json>&)>& pred,
                       std::chrono::milliseconds within) const {
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [&] {
    std::vector<nlohmann::json> found;
    for (const Event& e : events_)
      if (e.name == name) found.push_back(nlohmann::json::parse(e.data));
    return pred(found);
  });
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look catches a condition that came true during the final sleep, and gives a zero
  // limit one check.
  return pred();
}

std::vector<Notice> noticesWithCode(const App& app, std::string_view code) {
  std::vector<Notice> out;
  for (const Notice& n : app.notices().GetNotices())
    if (n.Code == code) out.push_back(n);
  return out;
}

void DemoAppTest::startDemo(const std::string& extraYaml, bool superviseConnection) {
  // The extra text is appended as it is, so it has to consist of whole top-level YAML lines. The
  // file is written before the App is created and started.
  folder.writeConfig("demo: true\nupdate_interval_sec: 1\n" + extraYaml);
  AppOptions options;
  options.now = clock.fn();
  options.timeScale = 0.01;
  options.superviseConnection = superviseConnection;
  app = std::make_unique<App>(bridge, options);
  app->bind(bridge.operations);
  app->startup(shell);
}

}  // namespace korvel::test
