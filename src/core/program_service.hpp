#pragma once
// The program itself as the page sees it: version, nickname, language and
// catalogue, the About icon, the help file, web links, simple dialogs and
// quitting.
#include <mutex>
#include <string>

#include "core/context.hpp"
#include "core/shell_link.hpp"
#include "platform/launcher.hpp"

namespace korvel {

class Operations;

class ProgramService {
 public:
  // opener is the default-application launcher (tests give a script).
  ProgramService(const ServiceContext& ctx, ShellLink& shell, std::string opener)
      : ctx_(ctx), shell_(shell), launcher_(std::move(opener)) {}

  void bind(Operations& ops);
  // Keeps the nickname of the configuration read at start.
  void started(const Config& cfg);

  // Keeps a changed nickname and shows it in the window title (a cleared
  // one leaves the title as it is).
  void nicknameChanged(const std::string& nickname);
  std::string GetNickname() const;
  std::string GetLanguage() const;
  // Opens http(s) links only.
  void OpenLink(const std::string& link);
  // Opens the help file with the default application, writing the embedded
  // one first where the program folder has none or an older one.
  std::string OpenHelpFile();
  // Opens an existing file with the default application.
  [[nodiscard]] Status openPath(const std::string& path);
  std::string ShowDialog(const std::string& title, const std::string& message,
                         const std::string& button);
  std::string GetAboutIcon() const;
  void ExitApp();

 private:
  ServiceContext ctx_;
  ShellLink& shell_;
  Launcher launcher_;
  mutable std::mutex mu_;
  std::string nickname_;  // guarded by mu_
};

}  // namespace korvel
