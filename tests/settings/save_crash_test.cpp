// Saving settings when the process dies or the disk is full: config.yaml and
// its backup are always whole files. Each program runs in a child process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <array>
#include <memory>
#include <random>

#include "app/app.hpp"
#include "config/config_load.hpp"
#include "config/config_render.hpp"
#include "support/app_fixture.hpp"
#include "support/child_process.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// The settings program in the child: demo mode, no loops of its own.
struct ChildProgram {
  Bridge bridge;
  test::TestShell shell;
  App app{bridge, AppOptions{.superviseConnection = false, .monitorAtStart = false}};
  ChildProgram() { app.startup(shell); }
};

Settings withNickname(Settings form, const std::string& nickname, int labels) {
  form.Nickname = nickname;
  form.RailLabels.clear();
  for (int i = 0; i < labels; ++i)
    form.RailLabels.push_back(nickname.substr(0, 3) + std::to_string(i));
  return form;
}

// A whole config.yaml as the program writes it (or the hand-written first one).
bool wholeFile(const fs::path& path, const std::string& initial) {
  const std::string text = test::readFile(path);
  if (text == initial) return true;
  const auto config = ParseConfig(text, path.string());
  return config && (config->Nickname == "Alpha" || config->Nickname == "Bravo") &&
         renderConfigYAML(*config) == text;
}

TEST(SaveCrash, KilledDuringSavesNeverLeavesATornConfig) {
  test::ProgramFolder folder;
  test::TempDir keys;
  test::ScopedEnv configHome("XDG_CONFIG_HOME", keys.path().string());
  const std::string initial = "demo: true\n";
  folder.writeConfig(initial);
  std::mt19937 random(20240611);

  for (int round = 0; round < 25; ++round) {
    // Let the child complete a few saves, then kill it at a random moment of
    // the next one (the last save's duration tells how long one takes).
    const int saves = 2 + static_cast<int>(random() % 2);
    const double into = static_cast<double>(random() % 1000) / 1000.0;
    const auto failure = test::killDuringStep(
        [] {
          auto child = std::make_shared<ChildProgram>();
          const Settings form = child->app.settings().GetSettings().Form;
          return
              [child,
               forms =
                   std::array{withNickname(form, "Alpha", 300), withNickname(form, "Bravo", 200)},
               i = 0u]() mutable { return child->app.settings().SaveSettings(forms[i++ % 2]).OK; };
        },
        saves, into);
    ASSERT_EQ(failure, "") << "round " << round;

    EXPECT_TRUE(wholeFile(folder / "config.yaml", initial)) << "round " << round;
    if (fs::exists(folder / "config.yaml.bak")) {
      EXPECT_TRUE(wholeFile(folder / "config.yaml.bak", initial)) << "round " << round;
    }
    for (const auto& entry : fs::directory_iterator(folder.path()))
      if (entry.path().filename().string().starts_with(".tmp-")) fs::remove(entry.path());
  }
}

TEST(SaveCrash, FullDiskKeepsTheOldFileAndTheBackupWhole) {
  test::ProgramFolder folder;
  const std::string before = "demo: true\nnickname: old\n";
  folder.writeConfig(before);
  const int code = test::runInChild([&] {
    ChildProgram child;
    Settings form = child.app.settings().GetSettings().Form;
    form.Nickname = "new";
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{before.size() + 64, before.size() + 64};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    const SaveResult saved = child.app.settings().SaveSettings(form);
    if (saved.OK) return 11;
    if (!saved.Message.starts_with("Saving failed: write ")) return 12;
    if (test::readFile(folder / "config.yaml") != before) return 13;
    if (test::readFile(folder / "config.yaml.bak") != before) return 14;
    if (child.app.config().get()->Nickname != "old") return 15;
    for (const auto& entry : fs::directory_iterator(folder.path()))
      if (entry.path().filename().string().starts_with(".tmp-")) return 16;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace korvel
