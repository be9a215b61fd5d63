/*
 * Tests the lock that lets one instance of a program run per id and folder. The first claim() gets
 * a held object; a later one gets none, but passes a show request over a Unix socket to the holder
 * and receives the address its handler returns. Both sides live in this process, so the handlers
 * count requests in atomics while the test thread waits inside claim(). Other cases cover a silent
 * peer, a socket left behind, folders that must be refused, and how the id and the default folder
 * are derived.
 */
#include "platform/single_instance.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// A Unix socket connected to path, or -1.
int connectTo(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; as addr is zeroed, the path stays
  // terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SingleInstance, ALaterStartReachesTheHolderAndEnds) {
  test::TempDir folder;
  auto first = SingleInstance::claim("scpi-railmond", folder.path());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  // A claim can succeed without holding the lock, so has_value() alone does not tell who the
  // holder is; held does.
  ASSERT_NE(first->held, nullptr);

  // Before the holder takes requests, a later start still ends cleanly.
  auto early = SingleInstance::claim("scpi-railmond", folder.path());
  // With no handler set, the later start gets neither the lock nor an address, yet this is not an
  // error.
  ASSERT_TRUE(early.has_value()) << early.error().text();
  EXPECT_EQ(early->held, nullptr);
  EXPECT_EQ(early->runningAddress, "");

  std::atomic<int> requests = 0;
  first->held->onShowRequest([&] {
    ++requests;
    return std::string("http://127.0.0.1:4242/?t=abc");
  });
  // Two rounds show that the holder goes on answering after the first request: the count is 1,
  // then 2.
  for (int start = 1; start <= 2; ++start) {
    auto later = SingleInstance::claim("scpi-railmond", folder.path());
    ASSERT_TRUE(later.has_value()) << later.error().text();
    EXPECT_EQ(later->held, nullptr);
    EXPECT_EQ(later->runningAddress, "http://127.0.0.1:4242/?t=abc");
    // The holder has taken the request by the time the later start ends.
    EXPECT_EQ(requests, start);
  }

  // An answer that would span lines is not passed on.
  first->held->onShowRequest([] { return std::string("http://x\nok evil"); });
  auto broken = SingleInstance::claim("scpi-railmond", folder.path());
  ASSERT_TRUE(broken.has_value()) << broken.error().text();
  EXPECT_EQ(broken->runningAddress, "");

  // Another id is another lock.
  auto other = SingleInstance::claim("other-program", folder.path());
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->held, nullptr);
}

TEST(SingleInstance, APeerThatSaysNothingDoesNotBlockTheNextStart) {
  test::TempDir folder;
  auto first = SingleInstance::claim("app", folder.path());
  ASSERT_TRUE(first.has_value() && first->held);
  std::atomic<int> requests = 0;
  first->held->onShowRequest([&] {
    ++requests;
    return std::string();
  });

  // Connects and sends nothing. The holder must get past this connection to serve the claim below,
  // and must not count it as a request: the total stays 1.
  const int silent = connectTo(folder / "app.sock");
  ASSERT_GE(silent, 0);
  auto later = SingleInstance::claim("app", folder.path());
  ::close(silent);
  ASSERT_TRUE(later.has_value()) << later.error().text();
  EXPECT_EQ(later->held, nullptr);
  EXPECT_EQ(requests, 1);
}

TEST(SingleInstance, TheLockPassesOnWhenTheHolderEndsEvenLeavingItsSocketBehind) {
  test::TempDir folder;
  {
    auto first = SingleInstance::claim("app", folder.path());
    ASSERT_TRUE(first.has_value() && first->held);
  }
  // What a crashed holder leaves: the lock file and a socket nobody listens on.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, (folder / "app.sock").c_str(), sizeof addr.sun_path - 1);
  // bind() creates the socket file and close() does not remove it. It would fail if the path
  // existed, so this also shows that the first holder took its own socket away on ending.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(stale);

  auto next = SingleInstance::claim("app", folder.path());
  ASSERT_TRUE(next.has_value()) << next.error().text();
  ASSERT_NE(next->held, nullptr);
  std::atomic<int> requests = 0;
  next->held->onShowRequest([&] {
    ++requests;
    return std::string();
  });
  // Holding the lock is not enough: this claim reaches the new holder only if the leftover socket
  // was replaced by a live one.
  auto later = SingleInstance::claim("app", folder.path());
  ASSERT_TRUE(later.has_value()) << later.error().text();
  EXPECT_EQ(later->held, nullptr);
  EXPECT_EQ(requests, 1);
}

TEST(SingleInstance, RefusesAFolderOthersMayEnter) {
  test::TempDir folder;
  struct Case {
    const char* name;
    fs::path path;
    ErrorKind kind;
  };
  // The modes are set with chmod because those given at creation are cut by the umask.
  fs::create_directory(folder / "shared");
  ::chmod((folder / "shared").c_str(), 0777);
  fs::create_directory(folder / "group");
  ::chmod((folder / "group").c_str(), 0750);
  // The link leads to a folder that is itself acceptable, so the link is what gets refused.
  fs::create_directory_symlink(folder.path(), folder / "link");
  const Case cases[] = {
      {"open to all", folder / "shared", ErrorKind::Permission},
      {"open to the group", folder / "group", ErrorKind::Permission},
      {"a link to a folder", folder / "link", ErrorKind::Invalid},
      {"a file", folder.write("file", "x"), ErrorKind::Invalid},
      {"missing", folder / "missing", ErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto claimed = SingleInstance::claim("app", c.path);
    ASSERT_FALSE(claimed.has_value());
    EXPECT_TRUE(claimed.error().is(c.kind)) << claimed.error().text();
  }
  // The refusal comes before anything is created in the folder.
  EXPECT_FALSE(fs::exists(folder / "shared" / "app.lock"));
}

TEST(SingleInstance, AnIdCannotReachOutsideTheFolder) {
  test::TempDir folder;
  // The lock folder lies one level down, so an id that climbed out with "../" would leave its file
  // in the test's own folder, where it can be looked for.
  fs::create_directory(folder / "locks");
  ::chmod((folder / "locks").c_str(), 0700);
  auto claimed = SingleInstance::claim("../escaped", folder / "locks");
  ASSERT_TRUE(claimed.has_value()) << claimed.error().text();
  EXPECT_NE(claimed->held, nullptr);
  EXPECT_FALSE(fs::exists(folder / "escaped.lock"));
  // The claim did leave something, and it is inside the given folder.
  EXPECT_FALSE(fs::is_empty(folder / "locks"));
}

TEST(SingleInstance, OneIdPerProgramFolder) {
  test::TempDir folder;
  fs::create_directory(folder / "a");
  fs::create_directory(folder / "b");
  const std::string a = instanceIdFor(folder / "a");
  // Different spellings of one folder, a detour through ".." and a trailing slash, must give the
  // same id; otherwise two starts of one copy would not find each other.
  EXPECT_EQ(instanceIdFor(folder / "b" / ".." / "a"), a);
  EXPECT_EQ(instanceIdFor(folder / "a" / ""), a);
  EXPECT_NE(instanceIdFor(folder / "b"), a);
  EXPECT_TRUE(a.starts_with("korvel-")) << a;
}

TEST(SingleInstance, DefaultFolderIsTheRuntimeFolderElseAPrivateTempFolder) {
  test::TempDir tmp;
  // Points the fallback at the test's folder, so nothing is created in the system's temporary
  // folder.
  test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(SingleInstance::defaultFolder(), fs::path("/run/user/4242"));
  }
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  auto folder = SingleInstance::defaultFolder();
  ASSERT_TRUE(folder.has_value()) << folder.error().text();
  EXPECT_EQ(folder->parent_path(), tmp.path());
  // Mode 0700 is what claim() asks of a folder; the claim below shows that the two fit together.
  EXPECT_EQ(test::modeOf(*folder), 0700u);
  auto claimed = SingleInstance::claim("app", *folder);
  EXPECT_TRUE(claimed.has_value() && claimed->held);
}

}  // namespace
}  // namespace korvel
