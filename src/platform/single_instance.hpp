#pragma once
// One running instance per user and name. The first start holds a lock file
// and listens on a Unix socket beside it; a later start finds the lock taken,
// asks the holder over the socket to show itself, learns the holder's page
// address from the answer, and ends.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.hpp"

namespace korvel {

class SingleInstance;

// The instance id of a program folder: one running instance per folder, so
// several supplies can be watched from one computer with one folder each.
std::string instanceIdFor(const std::filesystem::path& programFolder);

struct InstanceClaim {
  std::unique_ptr<SingleInstance> held;  // null when another process holds the lock
  std::string runningAddress;            // the holder's answer; may be empty
};

class SingleInstance {
 public:
  // This user's folder for the lock and the socket: $XDG_RUNTIME_DIR, else
  // "korvel-<uid>" in the temp folder, made private to the user.
  [[nodiscard]] static Result<std::filesystem::path> defaultFolder();

  // Takes the lock named id in folder, which must be a folder of this user
  // that nobody else may enter (others could take the lock or listen in
  // otherwise). Returns the held lock; or no lock and the holder's answer when
  // another process holds it and has taken the request to show itself; or an
  // error when the lock cannot be made or its holder does not answer.
  [[nodiscard]] static Result<InstanceClaim> claim(std::string_view id,
                                                   const std::filesystem::path& folder);

  ~SingleInstance();  // stops listening and releases the lock
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Called on the listener's thread for each request of a later start; what
  // it returns (the page address, one line) goes back to that start.
  // Requests without a handler are answered and dropped. Once this returns,
  // an earlier handler is no longer running and will not be called again.
  void onShowRequest(std::function<std::string()> handler);

 private:
  SingleInstance(int lockFd, int listenFd, int stopFd, int wakeFd, std::filesystem::path socket);
  void listen(int listenFd, int stopFd);
  void serve(int client);

  int lockFd_;
  int listenFd_;
  int stopFd_;  // read end of the listener's stop pipe
  int wakeFd_;  // write end
  std::filesystem::path socketPath_;
  std::mutex handlerMu_;
  std::function<std::string()> handler_;
  std::jthread listener_;
};

}  // namespace korvel
