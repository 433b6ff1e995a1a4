// Windows that make their web view on first show
// (`WindowConfig::web_view_on_first_show`), on the GTK backend with real web
// views under Xvfb: such a window built hidden holds no web view and no page
// until it is shown or focused; once shown it counts as visible at once but
// appears on screen with its page loaded; hidden again before that, it
// stays hidden. A window built visible makes its web view at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/internal.h"
#include "tests/gtk/support.h"

namespace {

using ov::gtk_test::run_js;

ov::gtk::GtkShellWindow* gtk_window(ov::shell::App& app, const std::string& label) {
  return dynamic_cast<ov::gtk::GtkShellApp&>(app).gtk_window_by_label(label);
}

ov::shell::WindowConfig card(const std::string& label, bool visible = false) {
  ov::shell::WindowConfig c;
  c.label = label;
  c.page = "other.html";
  c.title = label;
  c.inner_size = {404, 124};
  c.visible = visible;
  c.focused = false;
  c.resizable = false;
  c.decorations = false;
  c.transparent = true;
  c.accelerated = false;
  c.web_view_on_first_show = true;
  return c;
}

bool on_screen(ov::shell::App& app, const std::string& label) {
  return gtk_widget_get_visible(GTK_WIDGET(gtk_window(app, label)->gtk_window()));
}

class FirstShowEnvironment : public ::testing::Environment {
 public:
  static ov::shell::App* app() { return app_.get(); }

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) return;
    display_ = std::make_unique<ov::gtk_test::PrivateDisplay>();
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display_->name().c_str(), 1);
    home_ = std::make_unique<ov::gtk_test::ClientHome>();
    auto built = ov::gtk::build_app(ov::shell::AppBuilder{}, ov::gtk_test::test_context());
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    ov::shell::WindowConfig main;
    main.label = "main";
    main.title = "First show test";
    main.inner_size = {640, 480};
    ASSERT_TRUE(app_->create_window(main));
    ASSERT_TRUE(ov::gtk_test::wait_for_page(*app_, "main"));
  }

  void TearDown() override {
    app_.reset();
    home_.reset();
    display_.reset();
  }

 private:
  static inline std::unique_ptr<ov::gtk_test::PrivateDisplay> display_;
  static inline std::unique_ptr<ov::gtk_test::ClientHome> home_;
  static inline std::unique_ptr<ov::shell::App> app_;
};

class FirstShow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    ASSERT_NE(FirstShowEnvironment::app(), nullptr);
  }
  ov::shell::App& app() { return *FirstShowEnvironment::app(); }
};

TEST_F(FirstShow, AHiddenWindowHoldsNoPageUntilShownThenAppearsWithItsPage) {
  auto window = app().create_window(card("shown"));
  ASSERT_TRUE(window);
  ov::gtk_test::pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(gtk_window(app(), "shown")->web_view(), nullptr);
  EXPECT_FALSE(*(*window)->is_visible());
  auto early = run_js(app(), "shown", "return 1");
  EXPECT_FALSE(early);

  ASSERT_TRUE((*window)->show());
  // Visible to its callers at once; on screen once the page is there.
  EXPECT_TRUE(*(*window)->is_visible());
  ASSERT_NE(gtk_window(app(), "shown")->web_view(), nullptr);
  ASSERT_TRUE(ov::gtk_test::pump_until([&] { return on_screen(app(), "shown"); },
                                       std::chrono::seconds(30)));
  auto state = run_js(app(), "shown", "return document.readyState");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, "\"complete\"");
  // Later shows only show.
  ASSERT_TRUE((*window)->hide());
  EXPECT_FALSE(*(*window)->is_visible());
  ASSERT_TRUE((*window)->show());
  EXPECT_TRUE(on_screen(app(), "shown"));
}

TEST_F(FirstShow, HiddenAgainBeforeItsPageLoadedItStaysHidden) {
  auto window = app().create_window(card("withdrawn"));
  ASSERT_TRUE(window);
  ASSERT_TRUE((*window)->show());
  ASSERT_TRUE((*window)->hide());
  EXPECT_FALSE(*(*window)->is_visible());
  ASSERT_TRUE(ov::gtk_test::wait_for_page(app(), "withdrawn"));
  // Past the page's load and the longest wait for it.
  ov::gtk_test::pump_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(on_screen(app(), "withdrawn"));
}

TEST_F(FirstShow, FocusingTheWindowMakesItsPageAndShowsIt) {
  auto window = app().create_window(card("focused"));
  ASSERT_TRUE(window);
  ASSERT_TRUE((*window)->set_focus());
  EXPECT_TRUE(on_screen(app(), "focused"));
  EXPECT_TRUE(ov::gtk_test::wait_for_page(app(), "focused"));
}

TEST_F(FirstShow, AWindowBuiltVisibleMakesItsPageAtOnce) {
  auto window = app().create_window(card("visible", /*visible=*/true));
  ASSERT_TRUE(window);
  EXPECT_NE(gtk_window(app(), "visible")->web_view(), nullptr);
  EXPECT_TRUE(on_screen(app(), "visible"));
  EXPECT_TRUE(ov::gtk_test::wait_for_page(app(), "visible"));
}

TEST_F(FirstShow, EventsBeforeThePageAreNotDeliveredAndDoNotFail) {
  auto window = app().create_window(card("quiet"));
  ASSERT_TRUE(window);
  // Delivery skips a window without a page; the page, once made, asks for
  // what it missed (the cards' ready commands).
  EXPECT_TRUE(app().emit("ov://test-event", ov::shell::Json{{"n", 1}}));
  ASSERT_TRUE((*window)->show());
  ASSERT_TRUE(ov::gtk_test::wait_for_page(app(), "quiet"));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new FirstShowEnvironment);
  return RUN_ALL_TESTS();
}
