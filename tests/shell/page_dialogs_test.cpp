/*
 * Plays both ends of a dialog: show() blocks on a worker thread while the test thread acts as the
 * page, taking events from its own subscription and answering through the bound AnswerDialog
 * operation. The id in the "dialog" event links the two, because each answer has to name it. The
 * tests follow a dialog to its possible ends: a button, the cancel caption, a time-out, no page at
 * all, or close(). Where a test reads on, a "dialog-closed" event follows.
 */
#include "shell/page_dialogs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

namespace korvel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Far below the 120 s that a dialog waits by default, so a lost event or answer fails a check
// before the dialog could time out.
constexpr auto kBound = 10s;

// A page: listens to the events and answers through the bound operation.
class PageDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override { page_ = bridge_.events.subscribe(); }

  std::shared_ptr<PageDialogs> dialogs(std::chrono::milliseconds wait = 120s) {
    auto d = std::make_shared<PageDialogs>(bridge_.events, wait);
    PageDialogs::bind(bridge_.operations, d);
    return d;
  }

  // The next event the page receives, as {name, data}.
  std::pair<std::string, json> nextEvent() {
    // next() takes a point in time, not a duration. The "(none)" pair turns a missing event into a
    // failed name comparison instead of a null dereference.
    auto event = page_->next(std::chrono::steady_clock::now() + kBound);
    if (!event) return {"(none)", nullptr};
    return {event->name, json::parse(event->data)};
  }

  // Calls by name, as a page would. The result is true when the answer was taken, false when the
  // dialog is no longer open, and an error when the text is none of its captions.
  Result<json> answer(const json& id, const std::string& text) {
    return bridge_.operations.call("AnswerDialog", json::array({id, text}));
  }

  Bridge bridge_;
  std::shared_ptr<EventQueue> page_;
};

std::pair<std::string, json> closedEvent(const json& id) {
  return {"dialog-closed", {{"id", id}}};
}

const MessageDialog kCloseQuestion{.kind = DialogKind::Question,
                                   .title = "Logging is running",
                                   .message = "Stop logging and exit?",
                                   .buttons = {"Stop and exit", "Keep running"},
                                   .defaultButton = "Keep running",
                                   .cancelButton = "Keep running"};

TEST_F(PageDialogsTest, ThePageSeesTheQuestionAndItsAnswerIsReturned) {
  auto d = dialogs();
  // show() needs a thread of its own. With a deferred launch it would not start before get(), and
  // nextEvent() would find nothing.
  auto shown = std::async(std::launch::async, [&] { return d->show(kCloseQuestion); });

  auto [name, data] = nextEvent();
  ASSERT_EQ(name, "dialog");
  const json id = data.at("id");
  // Compares the whole object, so an extra field fails as well as a missing one. The id comes from
  // the event itself, as the test cannot know it beforehand.
  EXPECT_EQ(data, (json{{"id", id},
                        {"kind", "question"},
                        {"title", "Logging is running"},
                        {"message", "Stop logging and exit?"},
                        {"buttons", {"Stop and exit", "Keep running"}},
                        {"defaultButton", "Keep running"},
                        {"cancelButton", "Keep running"}}));

  EXPECT_EQ(answer(id, "Stop and exit"), json(true));
  ASSERT_EQ(shown.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(shown.get(), "Stop and exit");
  EXPECT_EQ(nextEvent(), closedEvent(id));
  // A second page answering the same dialog is too late.
  EXPECT_EQ(answer(id, "Keep running"), json(false));
}

TEST_F(PageDialogsTest, AnAnswerThatIsNoButtonIsRefusedAndTheDialogStaysOpen) {
  auto d = dialogs();
  auto shown = std::async(std::launch::async, [&] {
    return d->show({.title = "Note", .message = "Saved", .cancelButton = "Closed"});
  });
  auto [name, data] = nextEvent();
  ASSERT_EQ(name, "dialog");
  EXPECT_EQ(data.at("buttons"), json::array({"OK"}));  // no buttons given: one OK

  auto refused = answer(data.at("id"), "Yes");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is(ErrorKind::Invalid));
  EXPECT_THAT(refused.error().text(), ::testing::HasSubstr("\"Yes\" is not a button"));
  // A zero wait only asks whether show() has returned; the refusal must not have ended it.
  EXPECT_EQ(shown.wait_for(0ms), std::future_status::timeout);

  // The dismissed dialog answers with the cancel caption.
  EXPECT_EQ(answer(data.at("id"), "Closed"), json(true));
  EXPECT_EQ(shown.get(), "Closed");
}

TEST_F(PageDialogsTest, DialogsOpenAtTheSameTimeGetTheirOwnAnswers) {
  auto d = dialogs();
  auto first = std::async(std::launch::async, [&] { return d->show(kCloseQuestion); });
  // Reading this event before the second show() starts settles which id belongs to which future.
  const json firstId = nextEvent().second.at("id");
  auto second = std::async(std::launch::async, [&] { return d->show(kCloseQuestion); });
  const json secondId = nextEvent().second.at("id");
  ASSERT_NE(firstId, secondId);

  // Answered in reverse order: matching by age instead of by id would swap the two results.
  EXPECT_EQ(answer(secondId, "Keep running"), json(true));
  EXPECT_EQ(answer(firstId, "Stop and exit"), json(true));
  EXPECT_EQ(first.get(), "Stop and exit");
  EXPECT_EQ(second.get(), "Keep running");
}

TEST_F(PageDialogsTest, TheOpenFileDialogAnswersWithAPathOrEmptyForCancel) {
  auto d = dialogs();
  const OpenFileDialog choose{.title = "Choose device profile",
                              .startFolder = "/data/devices",
                              .filters = {{"Device profiles (*.yaml)", "*.yaml;*.yml"}}};
  // The empty text of the second round comes back as a successful empty result, which keeps a
  // cancelled choice apart from a failed dialog.
  for (const std::string path : {"/data/devices/SCPI_HMP4040.yaml", ""}) {
    auto shown = std::async(std::launch::async, [&] { return d->show(choose); });
    auto [name, data] = nextEvent();
    ASSERT_EQ(name, "dialog");
    EXPECT_EQ(
        data,
        (json{{"id", data.at("id")},
              {"kind", "open-file"},
              {"title", "Choose device profile"},
              {"startFolder", "/data/devices"},
              {"filters", {{{"name", "Device profiles (*.yaml)"}, {"pattern", "*.yaml;*.yml"}}}}}));
    EXPECT_EQ(answer(data.at("id"), path), json(true));
    EXPECT_EQ(shown.get(), path);
    // Also takes the closing event off the queue, where the next round would otherwise read it in
    // place of its "dialog" event.
    EXPECT_EQ(nextEvent().first, "dialog-closed");
  }
}

TEST_F(PageDialogsTest, ADialogNoPageAnswersTimesOut) {
  auto d = dialogs(50ms);
  // Can run on the test thread, since it returns by itself after 50 ms.
  auto shown = d->show(kCloseQuestion);
  ASSERT_FALSE(shown.has_value());
  EXPECT_TRUE(shown.error().is(ErrorKind::Timeout));
  EXPECT_EQ(shown.error().text(), "no page answered the dialog within 0.05 s");

  // Both events were queued while show() was blocking and are read afterwards, in order.
  const json id = nextEvent().second.at("id");
  EXPECT_EQ(nextEvent(), closedEvent(id));
  EXPECT_EQ(answer(id, "Keep running"), json(false));
}

TEST_F(PageDialogsTest, WithoutAPageADialogFailsAtOnce) {
  bridge_.events.unsubscribe(page_);
  auto d = dialogs();  // waiting would take two minutes
  auto shown = d->show(kCloseQuestion);
  ASSERT_FALSE(shown.has_value());
  EXPECT_TRUE(shown.error().is(ErrorKind::NotConnected));
  EXPECT_FALSE(d->show(OpenFileDialog{}).has_value());
}

TEST_F(PageDialogsTest, ClosingFailsTheOpenDialogAndEveryLaterOne) {
  auto d = dialogs();
  auto shown = std::async(std::launch::async, [&] { return d->show(kCloseQuestion); });
  // Makes sure the dialog is open before close(); otherwise close() might come first and the
  // waiting case would go untested.
  ASSERT_EQ(nextEvent().first, "dialog");

  d->close();
  ASSERT_EQ(shown.wait_for(kBound), std::future_status::ready);
  auto result = shown.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().is(ErrorKind::Timeout));
  EXPECT_EQ(nextEvent().first, "dialog-closed");
  EXPECT_FALSE(d->show(kCloseQuestion).has_value());
  // A deadline of now looks at the queue without waiting.
  EXPECT_EQ(page_->next(std::chrono::steady_clock::now()), nullptr) << "a dialog after close";
}

}  // namespace
}  // namespace korvel
