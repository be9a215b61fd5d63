#pragma once
// Dialogs shown by the page instead of a window: each one goes out as the
// event "dialog" and waits for the page to answer it with the operation
// AnswerDialog(id, answer). When every page has answered, timed out or the
// program ends, "dialog-closed" with the id tells other open pages to drop it.
//
// "dialog" payload: {id, kind, title, ...}
//   kind "info" | "warning" | "error" | "question":
//     message, buttons (captions in order), defaultButton, cancelButton
//     (the answer for a dismissed dialog); the answer is one of these captions.
//   kind "open-file": startFolder, filters [{name, pattern}]; the answer is
//     the chosen path, empty when the user cancelled.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/bridge.hpp"
#include "core/window_shell.hpp"

namespace korvel {

class PageDialogs {
 public:
  // wait: how long a dialog waits for an answer before it fails.
  PageDialogs(EventHub& events, std::chrono::milliseconds wait);

  // Binds AnswerDialog(id, answer) → bool (false when that dialog is no
  // longer open: answered by another page, timed out, or the program ends).
  static void bind(Operations& operations, std::shared_ptr<PageDialogs> dialogs);

  // The answer. Fails at once when no page listens to the events or after
  // close(); fails with Timeout when no page answered in time.
  [[nodiscard]] Result<std::string> show(const MessageDialog& dialog);
  // The chosen path, empty when the user cancelled.
  [[nodiscard]] Result<std::string> show(const OpenFileDialog& dialog);

  // Completes an open dialog. False when no dialog with this id is open.
  // An answer that is not one of the dialog's captions throws BadArgument.
  bool answer(std::uint64_t id, const std::string& text);

  // Fails the open dialogs and every later one.
  void close();

 private:
  struct Open {
    std::optional<std::vector<std::string>> allowed;  // nothing: any text (a path)
    std::optional<std::string> answer;
  };
  [[nodiscard]] Result<std::string> ask(nlohmann::json payload, Open open);

  EventHub& events_;
  const std::chrono::milliseconds wait_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint64_t, Open> open_;
  std::uint64_t nextId_ = 1;
  bool closed_ = false;
};

}  // namespace korvel
