#include "platform/launcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path script(const test::TempDir& dir, const std::string& body) {
  const fs::path path = dir.write("opener.sh", "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(Launcher, TheOpenersVerdictIsTheAnswer) {
  // A target no shell may split or run: it reaches the opener whole.
  const std::string target = "/tmp/a folder; echo $HOME";
  struct Case {
    const char* body;
    const char* error;  // empty: opened
  };
  const Case cases[] = {
      {"printf '%s' \"$1\" > \"$(dirname \"$0\")/got\"\n", ""},
      {"exit 3\n",
       "could not open /tmp/a folder; echo $HOME: no application was found for it (exit status 3)"},
      {"exit 2\n",
       "could not open /tmp/a folder; echo $HOME: the target does not exist (exit status 2)"},
      {"exit 9\n", "could not open /tmp/a folder; echo $HOME: it failed (exit status 9)"},
      {"kill -9 $$\n", "could not open /tmp/a folder; echo $HOME: it was ended by signal 9"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path opener = script(dir, c.body);
    Launcher launcher(opener.string());
    const Status opened = launcher.open(target);
    if (*c.error == '\0') {
      EXPECT_TRUE(opened) << c.body << opened.error().text();
      EXPECT_EQ(test::readFile(dir / "got"), target);
    } else {
      ASSERT_FALSE(opened) << c.body;
      EXPECT_EQ(opened.error().text(), opener.string() + " " + c.error);
    }
  }
}

TEST(Launcher, AnOpenerThatCannotStartIsAnError) {
  Launcher launcher("/nonexistent/opener");
  const Status opened = launcher.open("/tmp");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().text().find("/nonexistent/opener"), std::string::npos)
      << opened.error().text();
}

TEST(Launcher, AnOpenerStillRunningIsNotWaitedForAndIsCollectedLater) {
  // open() past its verdict wait counts it as opened; start() does not await
  // a verdict at all (see below), here with the full wait open() would keep.
  struct Case {
    const char* how;
    std::chrono::milliseconds verdictWait;
    Status (Launcher::*call)(const std::string&);
  };
  const Case cases[] = {{"open", 100ms, &Launcher::open},
                        {"start", Launcher::kVerdictWait, &Launcher::start}};
  for (const Case& c : cases) {
    test::TempDir dir;
    // Runs the application itself: it stays until released, then notes its end.
    const fs::path opener = script(
        dir,
        "here=$(dirname \"$0\")\n"
        "echo $$ > \"$here/pid\"\n"
        "i=0\n"
        "while [ ! -e \"$here/release\" ] && [ $i -lt 300 ]; do sleep 0.05; i=$((i+1)); done\n"
        "touch \"$here/ended\"\n");
    Launcher launcher(opener.string(), c.verdictWait);
    EXPECT_TRUE((launcher.*c.call)("/tmp")) << c.how;
    EXPECT_FALSE(fs::exists(dir / "ended")) << c.how << " waited for the application";
    ASSERT_TRUE(test::eventually([&] { return !test::readFile(dir / "pid").empty(); })) << c.how;
    const std::string pid = test::readFile(dir / "pid");
    const fs::path process = "/proc/" + pid.substr(0, pid.find('\n'));
    dir.write("release", "");
    // Collected: an ended child that nobody waited for keeps its /proc entry.
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(process); })) << c.how << " " << process;
  }
}

TEST(Launcher, StartFailsOnlyWhenTheOpenerCannotStart) {
  test::TempDir dir;
  // open() would report this opener's failure; start() does not wait for it.
  Launcher failing(script(dir, "exit 3\n").string());
  EXPECT_TRUE(failing.start("/tmp"));
  Launcher missing("/nonexistent/opener");
  EXPECT_FALSE(missing.start("/tmp"));
}

}  // namespace
}  // namespace korvel
