/*
 * Turns a blocking question from the program into an event for the page and a wait for its reply.
 * Both show() overloads build a payload for ask(), which registers an entry in open_ under a new
 * id, emits the event and sleeps on cv_. answer() fills the entry and close() sets closed_, both
 * under mu_, then they wake the sleepers. Only the asking thread erases its entry, and events go
 * out with mu_ released.
 */
#include "shell/page_dialogs.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

namespace korvel {
namespace {

const char* kindName(DialogKind kind) {
  switch (kind) {
    case DialogKind::Info: return "info";
    case DialogKind::Warning: return "warning";
    case DialogKind::Error: return "error";
    case DialogKind::Question: return "question";
  }
  return "info";
}

}  // namespace

PageDialogs::PageDialogs(EventHub& events, std::chrono::milliseconds wait)
    : events_(events), wait_(wait) {}

void PageDialogs::bind(Operations& operations, std::shared_ptr<PageDialogs> dialogs) {
  // The handler's own shared_ptr keeps the dialogs alive as long as the operation stays bound.
  operations.bind("AnswerDialog", [dialogs](const nlohmann::json& args) {
    return nlohmann::json(
        dialogs->answer(arg<std::uint64_t>(args, 0, "id"), arg<std::string>(args, 1, "answer")));
  });
}

Result<std::string> PageDialogs::show(const MessageDialog& dialog) {
  std::vector<std::string> buttons = dialog.buttons;
  if (buttons.empty()) buttons.push_back("OK");
  // The dismissal answer is accepted even without a button: no buttons and cancelButton "Cancel"
  // allow "OK" and "Cancel".
  std::vector<std::string> allowed = buttons;
  allowed.push_back(dialog.cancelButton);
  return ask({{"kind", kindName(dialog.kind)},
              {"title", dialog.title},
              {"message", dialog.message},
              {"buttons", buttons},
              {"defaultButton", dialog.defaultButton},
              {"cancelButton", dialog.cancelButton}},
             Open{.allowed = std::move(allowed)});
}

Result<std::string> PageDialogs::show(const OpenFileDialog& dialog) {
  nlohmann::json filters = nlohmann::json::array();
  for (const auto& f : dialog.filters)
    filters.push_back({{"name", f.name}, {"pattern", f.pattern}});
  return ask({{"kind", "open-file"},
              {"title", dialog.title},
              {"startFolder", dialog.startFolder},
              {"filters", std::move(filters)}},
             Open{});
}

Result<std::string> PageDialogs::ask(nlohmann::json payload, Open open) {
  std::uint64_t id;
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail(ErrorKind::Other, "the program is ending");
    // Nobody would see the question, so waiting for an answer is pointless.
    if (events_.listeners() == 0)
      return fail(ErrorKind::NotConnected, "no page is open to show the dialog");
    id = nextId_++;
    // Registered before the event goes out, or a quick reply would find no entry.
    open_.emplace(id, std::move(open));
  }
  payload["id"] = id;
  events_.emit("dialog", payload);

  std::optional<std::string> answer;
  bool closed;
  {
    std::unique_lock lock(mu_);
    // The condition is tested before sleeping, so a reply that came before this lock is not lost.
    cv_.wait_for(lock, wait_, [&] { return closed_ || open_.at(id).answer.has_value(); });
    answer = std::move(open_.at(id).answer);
    open_.erase(id);
    closed = closed_;
  }
  events_.emit("dialog-closed", {{"id", id}});
  // A stored answer wins over closing and over the time-out.
  if (answer) return *answer;
  if (closed) return fail(ErrorKind::Other, "the program is ending");
  return fail(ErrorKind::Timeout,
              fmt::format("no page answered the dialog within {:g} s", wait_.count() / 1000.0));
}

bool PageDialogs::answer(std::uint64_t id, const std::string& text) {
  {
    std::lock_guard lock(mu_);
    auto it = open_.find(id);
    // An answered entry stays until its asker wakes, so a second reply must be turned away here.
    if (it == open_.end() || it->second.answer) return false;
    const auto& allowed = it->second.allowed;
    // A rejected text leaves the entry unanswered, so the page can still reply.
    if (allowed && std::ranges::find(*allowed, text) == allowed->end())
      throw BadArgument(fmt::format("\"{}\" is not a button of dialog {}", text, id));
    it->second.answer = text;
  }
  cv_.notify_all();
  return true;
}

void PageDialogs::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace korvel
