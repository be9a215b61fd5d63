#pragma once
// Test helpers for code that works in the program folder: the folder itself,
// and a way to run code where file modes bind even when the tests run as root.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/child_process.hpp"
#include "support/program_folder.hpp"

namespace korvel::test {

struct ChildResult {
  static constexpr int kCannotDropRoot = 77;
  int code = 0;     // the child's exit code; kCannotDropRoot when root could not be given up
  std::string out;  // what body returned
};

// Root reads and writes whatever the modes say, so as root body runs in a
// child process that has become the unprivileged user 65534; otherwise it runs
// here. body's text should stay small (it passes through a pipe).
inline ChildResult runWithoutRoot(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return {0, body()};
  int fds[2];
  if (::pipe(fds) != 0) return {ChildResult::kCannotDropRoot, {}};
  const int code = runInChild([&] {
    ::close(fds[0]);
    constexpr unsigned kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      return ChildResult::kCannotDropRoot;
    const std::string out = body();
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) return 1;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  });
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  return {code, out};
}

}  // namespace korvel::test
