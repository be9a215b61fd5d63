// The compact window acting on the window through the shell.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/app_fixture.hpp"

namespace korvel {
namespace {

using nlohmann::json;

// A window that records what the application asks of it.
class RecordingShell : public test::TestShell {
 public:
  explicit RecordingShell(WindowSize size) : size_(size) {}
  void setSize(WindowSize size) override {
    // The lock covers the size and the list together, so a reader on another thread sees them in
    // step.
    std::lock_guard lock(mu_);
    size_ = size;
    calls_.push_back(fmt::format("size {}x{}", size.width, size.height));
  }
  // Reading the size is not recorded, so the expected lists hold only changes to the window.
  WindowSize size() const override {
    std::lock_guard lock(mu_);
    return size_;
  }
  void setMinSize(WindowSize size) override {
    std::lock_guard lock(mu_);
    calls_.push_back(fmt::format("min {}x{}", size.width, size.height));
  }
  void setAlwaysOnTop(bool onTop) override {
    std::lock_guard lock(mu_);
    calls_.push_back(onTop ? "on top" : "not on top");
  }
  // The calls since the last take.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }

 private:
  mutable std::mutex mu_;
  WindowSize size_;
  std::vector<std::string> calls_;
};

struct CompactFixture : ::testing::Test {
  test::ProgramFolder folder;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<App> app;

  void SetUp() override {
    folder.writeConfig("demo: true\n");
    make();
  }
  // The old application refers to the old bridge and has to go before the bridge is replaced.
  // Binding comes last; it registers the operations that compact() calls by name.
  void make() {
    app.reset();
    bridge = std::make_unique<Bridge>();
    AppOptions options;
    options.superviseConnection = false;
    app = std::make_unique<App>(*bridge, std::move(options));
    app->bind(bridge->operations);
  }
  void compact(bool on, int width, int height, bool onTop) {
    auto called =
        bridge->operations.call("SetCompactMode", json::array({on, width, height, onTop}));
    ASSERT_TRUE(called) << called.error().text();
  }
};

using Calls = std::vector<std::string>;

TEST_F(CompactFixture, ClampsTheSizeAndRestoresTheRememberedOne) {
  RecordingShell window({1040, 760});
  app->startup(window);
  // Drops whatever the startup asked of the window, so the lists below begin with the compact
  // calls.
  window.take();

  compact(true, 100, 2000, true);
  // Width 100 is raised to 180 and height 2000 cut to 900. The minimum is lowered first, as the
  // normal one of 760x600 would be larger than the compact size.
  EXPECT_EQ(window.take(), (Calls{"min 180x70", "size 180x900", "on top"}));
  EXPECT_TRUE(app->compactWindow().compact());

  // Again while compact: size and stacking re-applied, the normal size kept.
  compact(true, 5000, 10, false);
  EXPECT_EQ(window.take(), (Calls{"min 180x70", "size 1200x70", "not on top"}));

  compact(false, 0, 0, false);
  // The size is the one from before the first call, not 180x900 from the repeated one.
  EXPECT_EQ(window.take(), (Calls{"not on top", "min 760x600", "size 1040x760"}));
  EXPECT_FALSE(app->compactWindow().compact());

  compact(false, 0, 0, false);  // not compact: nothing to undo
  EXPECT_TRUE(window.take().empty());
}

// Width and height are judged separately: a width below 760 becomes 980 and a height below 600
// becomes 760. So 759x800 changes only its width, and 760x600 is just large enough to stay.
TEST_F(CompactFixture, ASmallRememberedSizeComesBackAsTheNormalDefault) {
  const struct {
    WindowSize remembered, restored;
  } cases[] = {
      {{700, 500}, {980, 760}},
      {{759, 800}, {980, 800}},
      {{800, 599}, {800, 760}},
      {{760, 600}, {760, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.remembered.width, c.remembered.height));
    RecordingShell window(c.remembered);
    make();
    app->startup(window);
    compact(true, 330, 172, true);
    window.take();
    compact(false, 0, 0, false);
    const WindowSize restored = window.size();
    EXPECT_EQ(restored.width, c.restored.width);
    EXPECT_EQ(restored.height, c.restored.height);
  }
}

// Startup never ran, so there is no window to act on. The operation still succeeds, but the mode
// does not change to compact.
TEST_F(CompactFixture, WithoutAWindowNothingHappens) {
  compact(true, 330, 172, true);
  EXPECT_FALSE(app->compactWindow().compact());
}

}  // namespace
}  // namespace korvel
