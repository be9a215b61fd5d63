// The desktop window on a private X server (Xvfb), driven like a user would:
// xdotool finds windows and presses keys, page calls come over the loopback
// page server. Skipped when Xvfb or xdotool is not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "shell/close_request.hpp"
#include "support/spawned_process.hpp"
#include "support/temp_dir.hpp"

namespace korvel {
namespace {

using nlohmann::json;
using test::EnvChanges;
using test::runProgram;
using test::SpawnedProcess;
using namespace std::chrono_literals;

// WebKit's first start is slow, more so under the sanitizers.
constexpr auto kStartBound = 90s;
constexpr auto kBound = 20s;

template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds bound = kBound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

struct Demo {
  std::unique_ptr<SpawnedProcess> process;
  int port = 0;
  std::string token;
};

class DesktopShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::onPath("Xvfb") || !test::onPath("xdotool")) return;
    // -displayfd: the server picks a free display and writes its number when ready.
    xServer_ = new SpawnedProcess(
        {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1200x24"});
    if (auto number = xServer_->readLine(30s)) display_ = ":" + *number;
  }
  static void TearDownTestSuite() {
    delete xServer_;
    xServer_ = nullptr;
  }

  void SetUp() override {
    if (!test::onPath("Xvfb") || !test::onPath("xdotool"))
      GTEST_SKIP() << "Xvfb and xdotool are needed for the window tests";
    ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
  }

  EnvChanges env() const {
    return {{"DISPLAY", display_},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"GDK_BACKEND", "x11"},
            // No accessibility bus here; without this GTK waits for one.
            {"NO_AT_BRIDGE", "1"},
            // The file chooser keeps its settings in memory, not the user's.
            {"GSETTINGS_BACKEND", "memory"},
            {"XDG_RUNTIME_DIR", runtime_.path().string()},
            // Leaks inside GTK and WebKit at exit are not this program's.
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }

  std::unique_ptr<SpawnedProcess> start(const std::string& title) const {
    return std::make_unique<SpawnedProcess>(
        std::vector<std::string>{WINDOW_SHELL_DEMO, "window-test", title}, env());
  }

  // Starts the demo and waits until its page has loaded.
  Demo launch(const std::string& title) const {
    Demo demo{start(title)};
    std::vector<std::string> lines;
    while (auto line = demo.process->readLine(kStartBound)) {
      lines.push_back(*line);
      std::smatch m;
      if (std::regex_match(*line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]+))"))) {
        demo.port = std::stoi(m[1]);
        demo.token = m[2];
      }
      if (*line == "dom-ready") break;
    }
    EXPECT_THAT(lines,
                ::testing::ElementsAre("startup", ::testing::StartsWith("http://"), "dom-ready"));
    return demo;
  }

  static json call(const Demo& demo, const std::string& op, const json& args = json::array()) {
    httplib::Client client("127.0.0.1", demo.port);
    client.set_read_timeout(60, 0);
    auto res = client.Post("/api/call/" + op, {{"X-Korvel-Token", demo.token}}, args.dump(),
                           "application/json");
    if (!res || res->status != 200) return json{{"failed", res ? res->status : -1}};
    return json::parse(res->body);
  }

  test::RunResult xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return runProgram(args, env());
  }

  // Ids of the mapped windows with exactly this title.
  std::vector<std::string> windows(const std::string& title) const {
    std::vector<std::string> ids;
    std::stringstream out(xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}).output);
    for (std::string id; std::getline(out, id);) ids.push_back(id);
    return ids;
  }

  std::string geometry(const std::string& id) const {
    std::smatch m;
    const std::string out = xdotool({"getwindowgeometry", id}).output;
    return std::regex_search(out, m, std::regex(R"(Geometry: (\d+x\d+))")) ? m[1].str() : out;
  }

  std::string windowName(const std::string& id) const {
    std::string name = xdotool({"getwindowname", id}).output;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }

  // Presses a key in a window, as a user who clicked into it first would.
  void press(const std::string& id, const std::string& key) const {
    xdotool({"windowfocus", "--sync", id});
    xdotool({"key", key});
  }

  void type(const std::string& id, const std::string& text) const {
    xdotool({"windowfocus", "--sync", id});
    xdotool({"type", "--delay", "20", text});
  }

  // What a window manager sends when the user clicks the close button.
  void requestClose(const std::string& id) const {
    ASSERT_TRUE(test::requestWindowClose(display_, std::stoul(id)));
  }

  static inline SpawnedProcess* xServer_ = nullptr;
  static inline std::string display_;
  test::TempDir runtime_;  // the single-instance folder of this test's runs
};

TEST_F(DesktopShellTest, OpensOneWindowAndASecondStartShowsItInsteadOfOpeningAnother) {
  Demo first = launch("Korvel one window");
  std::vector<std::string> ids;
  ASSERT_TRUE(eventually([&] { return (ids = windows("Korvel one window")).size() == 1; }));
  EXPECT_EQ(geometry(ids[0]), "1040x760");

  // Hidden (as if minimised): the second start must bring it back.
  xdotool({"windowunmap", "--sync", ids[0]});
  ASSERT_TRUE(eventually([&] { return windows("Korvel one window").empty(); }));

  auto second = start("Korvel one window");
  EXPECT_EQ(second->waitExit(kBound), 0);
  EXPECT_EQ(second->readLine(0ms), std::nullopt) << "the second start printed something";
  EXPECT_TRUE(eventually([&] { return windows("Korvel one window") == ids; }));
  EXPECT_EQ(first.process->waitExit(0ms), std::nullopt) << "the first instance ended";
}

TEST_F(DesktopShellTest, PageCallsRetitleAndResizeTheWindowWithinItsLeastSize) {
  Demo demo = launch("Korvel resize");
  std::vector<std::string> ids;
  ASSERT_TRUE(eventually([&] { return (ids = windows("Korvel resize")).size() == 1; }));
  const std::string id = ids[0];

  call(demo, "SetTitle", {"Korvel renamed"});
  EXPECT_TRUE(eventually([&] { return windowName(id) == "Korvel renamed"; }));

  call(demo, "SetSize", {500, 400});  // below the least size 760 x 600
  EXPECT_TRUE(eventually([&] { return geometry(id) == "760x600"; })) << geometry(id);

  // The compact view lowers the least size first.
  call(demo, "SetMinSize", {180, 70});
  call(demo, "SetSize", {300, 100});
  EXPECT_TRUE(eventually([&] { return geometry(id) == "300x100"; })) << geometry(id);
  EXPECT_EQ(call(demo, "Size"), json::array({300, 100}));

  call(demo, "Quit");
  EXPECT_EQ(demo.process->readLine(kBound), "shutdown");
  EXPECT_EQ(demo.process->waitExit(kBound), 0);
}

TEST_F(DesktopShellTest, DialogFromAPageCallAnswersWithThePressedButton) {
  struct Case {
    std::string key;
    std::string answer;
  };
  // Enter takes the default button even when it is not the first one;
  // Escape dismisses and answers the cancel caption.
  const Case cases[] = {{"Return", "No"}, {"Escape", "Dismissed"}};
  Demo demo = launch("Korvel dialogs");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto answer = std::async(std::launch::async, [&] {
      return call(demo, "Ask", {"Korvel question", "No"});
    });
    std::vector<std::string> ids;
    ASSERT_TRUE(eventually([&] { return (ids = windows("Korvel question")).size() == 1; }));
    press(ids[0], c.key);
    ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(answer.get(), (json{{"answer", c.answer}}));
    EXPECT_TRUE(eventually([&] { return windows("Korvel question").empty(); }));
  }
}

TEST_F(DesktopShellTest, OpenFileDialogStartsInTheFolderAndAnswersTheChosenPath) {
  test::TempDir files;
  files.write("profile.yaml", "name: x\n");
  struct Case {
    std::string typed;  // typed into the dialog; empty: Escape
    std::string path;
  };
  // A name typed alone lies in the start folder.
  const Case cases[] = {{"profile.yaml", (files / "profile.yaml").string()}, {"", ""}};
  Demo demo = launch("Korvel files");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto answer = std::async(std::launch::async, [&] {
      return call(demo, "ChooseFile", {"Korvel choose", files.path().string()});
    });
    std::vector<std::string> ids;
    ASSERT_TRUE(eventually([&] { return (ids = windows("Korvel choose")).size() == 1; }));
    if (c.typed.empty()) {
      press(ids[0], "Escape");
    } else {
      type(ids[0], c.typed);
      // The chooser reads the folder and completes the name while the user
      // types; a Return that only took the completion is pressed again.
      eventually([&] {
        press(ids[0], "Return");
        return answer.wait_for(1s) == std::future_status::ready;
      });
    }
    ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(answer.get(), (json{{"path", c.path}}));
  }
}

TEST_F(DesktopShellTest, AnOpenDialogFailsWhenTheProgramIsTerminated) {
  Demo demo = launch("Korvel terminated");
  auto answer = std::async(std::launch::async, [&] {
    return call(demo, "Ask", {"Korvel pending", "Yes"});
  });
  ASSERT_TRUE(eventually([&] { return windows("Korvel pending").size() == 1; }));

  demo.process->signal(SIGTERM);
  ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(answer.get().contains("error"));
  EXPECT_EQ(demo.process->readLine(kBound), "shutdown");
  EXPECT_EQ(demo.process->waitExit(kBound), 0);
}

TEST_F(DesktopShellTest, ClosingTheWindowAsksBeforeCloseWhichMayKeepItOpen) {
  Demo demo = launch("Korvel closing");
  std::vector<std::string> ids;
  ASSERT_TRUE(eventually([&] { return (ids = windows("Korvel closing")).size() == 1; }));

  call(demo, "KeepOpen", {true});
  requestClose(ids[0]);
  EXPECT_EQ(demo.process->readLine(kBound), "before-close");
  // Still there and still answering.
  EXPECT_EQ(call(demo, "Size"), json::array({1040, 760}));
  EXPECT_EQ(windows("Korvel closing"), ids);

  call(demo, "KeepOpen", {false});
  requestClose(ids[0]);
  EXPECT_EQ(demo.process->readLine(kBound), "before-close");
  EXPECT_EQ(demo.process->readLine(kBound), "shutdown");
  EXPECT_EQ(demo.process->waitExit(kBound), 0);
}

}  // namespace
}  // namespace korvel
