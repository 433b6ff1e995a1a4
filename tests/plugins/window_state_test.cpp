// The window-state store over real files and the headless shell's windows.
#include "platform/window_state/window_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/headless/headless_app.h"

namespace {

namespace fs = std::filesystem;
using ov::window_state::SavedWindow;
using ov::window_state::WindowStateStore;

class WindowState : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ov-window-state-test.XXXXXX";
    dir_ = mkdtemp(pattern);
    file_ = dir_ / "app.orvella.desktop" / ".window-state.json";
    ov::headless::Options options;
    options.data_dir = dir_ / "app.orvella.desktop";
    auto app = ov::headless::build_headless_app({}, nullptr, options);
    ASSERT_TRUE(app);
    app_ = std::move(*app);
  }
  void TearDown() override {
    app_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  ov::shell::Window& window(const std::string& label) {
    ov::shell::WindowConfig config;
    config.label = label;
    config.inner_size = {800, 600};
    auto w = app_->create_window(config);
    EXPECT_TRUE(w);
    return **w;
  }
  void write(const std::string& text) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_) << text;
  }

  fs::path dir_;
  fs::path file_;
  std::unique_ptr<ov::headless::HeadlessApp> app_;
};

TEST_F(WindowState, AMissingFileIsAnEmptyStore) {
  WindowStateStore store(file_, ov::window_state::kAll);
  EXPECT_TRUE(store.load());
  EXPECT_FALSE(store.saved("main"));
}

TEST_F(WindowState, SavesEveryWindowAndReadsItBack) {
  auto& main = window("main");
  ASSERT_TRUE(main.set_size({1024, 720}));
  ASSERT_TRUE(main.set_position({200, 100}));
  auto& card = window("call-notification");
  ASSERT_TRUE(card.hide());
  WindowStateStore store(file_, ov::window_state::kAll);
  store.capture(main);
  store.capture(card);
  ASSERT_TRUE(store.save());

  WindowStateStore again(file_, ov::window_state::kAll);
  ASSERT_TRUE(again.load());
  auto saved = again.saved("main");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->width, 1024);
  EXPECT_EQ(saved->height, 720);
  EXPECT_EQ(saved->x, 200);
  EXPECT_EQ(saved->y, 100);
  EXPECT_TRUE(saved->visible);
  ASSERT_TRUE(again.saved("call-notification"));
  EXPECT_FALSE(again.saved("call-notification")->visible);
  EXPECT_FALSE(fs::exists(file_.string() + ".tmp"));
}

TEST_F(WindowState, RestoresSizeAndPositionButNeverVisibility) {
  write(R"({"main": {"width": 900, "height": 650, "x": 300, "y": 120, "maximized": false,
            "visible": false, "decorated": true, "fullscreen": false}})");
  WindowStateStore store(file_, ov::window_state::kAll);
  ASSERT_TRUE(store.load());
  auto& main = window("main");
  EXPECT_TRUE(store.restore(main));
  auto* w = app_->headless_window("main");
  EXPECT_EQ(w->position(), (ov::shell::PhysicalPosition{300, 120}));
  EXPECT_EQ(w->size(), (ov::shell::PhysicalSize{900, 650}));
  EXPECT_TRUE(w->visible()) << "a saved hidden state must not hide the window at start";
}

TEST_F(WindowState, APositionNoMonitorShowsIsNotApplied) {
  write(R"({"main": {"width": 900, "height": 650, "x": 5000, "y": -4000, "maximized": false,
            "visible": true, "decorated": true, "fullscreen": false}})");
  WindowStateStore store(file_, ov::window_state::kAll);
  ASSERT_TRUE(store.load());
  auto& main = window("main");
  auto before = app_->headless_window("main")->position();
  store.restore(main);
  EXPECT_EQ(app_->headless_window("main")->position(), before);
  EXPECT_EQ(app_->headless_window("main")->size(), (ov::shell::PhysicalSize{900, 650}));
}

TEST_F(WindowState, FlagsLimitWhatIsRestored) {
  write(R"({"main": {"width": 900, "height": 650, "x": 300, "y": 120, "maximized": false,
            "visible": true, "decorated": true, "fullscreen": false}})");
  WindowStateStore store(file_, ov::window_state::kPosition);
  ASSERT_TRUE(store.load());
  auto& main = window("main");
  store.restore(main);
  EXPECT_EQ(app_->headless_window("main")->position(), (ov::shell::PhysicalPosition{300, 120}));
  EXPECT_EQ(app_->headless_window("main")->size(), (ov::shell::PhysicalSize{800, 600}));
}

TEST_F(WindowState, ABrokenFileIsReportedAndReplacedAtTheNextSave) {
  for (const char* text :
       {"not json", "[1, 2]", R"({"main": {"width": "wide"}})",
        R"({"main": {"width": -5, "height": 1, "x": 0, "y": 0, "maximized": false,
                               "visible": true, "decorated": true, "fullscreen": false}})"}) {
    write(text);
    WindowStateStore store(file_, ov::window_state::kAll);
    EXPECT_FALSE(store.load()) << text;
    EXPECT_FALSE(store.saved("main")) << text;
    store.capture(window("main"));
    ASSERT_TRUE(store.save());
    WindowStateStore again(file_, ov::window_state::kAll);
    EXPECT_TRUE(again.load()) << text;
    app_->request_close("main");
  }
}

}  // namespace
