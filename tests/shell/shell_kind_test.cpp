/*
 * Checks how the shell kind is picked from a setting and the presence of a display. The first two
 * tests pass both to shellKindSetting directly, so the environment plays no part. The last goes
 * through chooseShellKind, which reads the environment, and so pins the variables with ScopedEnv.
 */
#include "shell/shell_kind.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace korvel {
namespace {

TEST(ShellKindSetting, NamesTheShellOrDefaultsByDisplay) {
  struct Case {
    const char* value;
    bool display;
    ShellKind kind;
  };
  // Unset, empty and blank values leave the choice to the display; a named kind wins over it, so
  // "window" without a display still gives Window. Surrounding spaces are ignored, as " none "
  // shows.
  const Case cases[] = {
      {nullptr, true, ShellKind::Window},   {nullptr, false, ShellKind::Browser},
      {"", true, ShellKind::Window},        {" ", false, ShellKind::Browser},
      {"window", false, ShellKind::Window}, {"browser", true, ShellKind::Browser},
      {" none ", true, ShellKind::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    auto kind = shellKindSetting(c.value, c.display);
    ASSERT_TRUE(kind.has_value()) << kind.error().text();
    EXPECT_EQ(*kind, c.kind);
  }
}

TEST(ShellKindSetting, RefusesOtherValues) {
  // Matching is case-sensitive and takes a single name, and the error must quote the refused
  // value.
  for (const char* value : {"Window", "gtk", "window,browser"}) {
    auto kind = shellKindSetting(value, true);
    ASSERT_FALSE(kind.has_value()) << value;
    EXPECT_TRUE(kind.error().is(ErrorKind::Invalid));
    EXPECT_THAT(kind.error().text(), ::testing::HasSubstr(value));
  }
}

TEST(ChooseShellKind, EitherDisplayVariableCountsAsADisplay) {
  test::ScopedEnv ui("KORVEL_UI", std::nullopt);
  test::ScopedEnv x11("DISPLAY", std::nullopt);
  {
    test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_EQ(chooseShellKind(), ShellKind::Browser);
  }
  {
    test::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(chooseShellKind(), ShellKind::Window);
    // WAYLAND_DISPLAY is still set here, so this shows that KORVEL_UI outranks a display.
    test::ScopedEnv none("KORVEL_UI", "none");
    EXPECT_EQ(chooseShellKind(), ShellKind::None);
  }
}

}  // namespace
}  // namespace korvel
