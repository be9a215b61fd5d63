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
      {"exit 3\n", "could not open /tmp/a folder; echo $HOME: no application was found for it (exit status 3)"},
      {"exit 2\n", "could not open /tmp/a folder; echo $HOME: the target does not exist (exit status 2)"},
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

TEST(Launcher, AnOpenerStillRunningAfterTheWaitCountsAsOpenedAndIsCollectedLater) {
  test::TempDir dir;
  // Runs the application itself: it stays until released, then notes its end.
  const fs::path opener = script(
      dir, "here=$(dirname \"$0\")\necho $$ > \"$here/pid\"\ni=0\nwhile [ ! -e \"$here/release\" ] && [ $i -lt 300 ]; do\n"
           "  sleep 0.05; i=$((i+1))\ndone\ntouch \"$here/ended\"\n");
  Launcher launcher(opener.string(), 100ms);
  EXPECT_TRUE(launcher.open("/tmp"));
  EXPECT_FALSE(fs::exists(dir / "ended")) << "open() waited for the application";
  ASSERT_TRUE(test::eventually([&] { return !test::readFile(dir / "pid").empty(); }));
  const std::string pid = test::readFile(dir / "pid");
  const fs::path process = "/proc/" + pid.substr(0, pid.find('\n'));
  dir.write("release", "");
  // Collected: an ended child that nobody waited for keeps its /proc entry.
  EXPECT_TRUE(test::eventually([&] { return !fs::exists(process); })) << process;
}

}  // namespace
}  // namespace korvel
