// The order in which the GTK backend's windows load their pages: a window
// whose configuration lets its page wait for the first window's
// (`page_after_first_page`) starts loading once that page has reached
// DOMContentLoaded, unless it is shown before. Real web views under Xvfb;
// the pages' own navigation timing says when each load started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/internal.h"
#include "tests/gtk/support.h"

namespace {

using ov::gtk_test::run_js;
using ov::shell::Json;

// Whether the web view of `label` has been given a page to load yet.
bool load_requested(ov::shell::App& app, const char* label) {
  auto* window = dynamic_cast<ov::gtk::GtkShellApp&>(app).gtk_window_by_label(label);
  const char* uri = window != nullptr ? webkit_web_view_get_uri(window->web_view()) : nullptr;
  return uri != nullptr && uri[0] != '\0';
}

ov::shell::WindowConfig hidden_card(const char* label) {
  ov::shell::WindowConfig c;
  c.label = label;
  c.page = "other.html";
  c.title = label;
  c.inner_size = {404, 124};
  c.visible = false;
  c.focused = false;
  c.resizable = false;
  c.decorations = false;
  c.page_after_first_page = true;
  return c;
}

class PageOrderEnvironment : public ::testing::Environment {
 public:
  static ov::shell::App* app() { return app_.get(); }
  // What the windows had been asked to load before the loop first ran.
  static inline bool waiting_requested_at_once = true;
  static inline bool shown_requested_at_show = false;

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) return;
    display_ = std::make_unique<ov::gtk_test::PrivateDisplay>();
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display_->name().c_str(), 1);
    home_ = std::make_unique<ov::gtk_test::ClientHome>();
    auto built = ov::gtk::build_app(ov::shell::AppBuilder{}, ov::gtk_test::test_context());
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);

    // All three are built before the loop runs, as the client's setup builds
    // its windows: the main page cannot have loaded yet.
    ov::shell::WindowConfig main;
    main.label = "main";
    main.title = "Page order test";
    main.inner_size = {640, 480};
    main.page_after_first_page = true;  // the first window never waits
    ASSERT_TRUE(app_->create_window(main));
    ASSERT_TRUE(load_requested(*app_, "main"));
    ASSERT_TRUE(app_->create_window(hidden_card("waiting")));
    waiting_requested_at_once = load_requested(*app_, "waiting");
    auto shown = app_->create_window(hidden_card("shown"));
    ASSERT_TRUE(shown);
    ASSERT_TRUE((*shown)->show());
    shown_requested_at_show = load_requested(*app_, "shown");
    for (const char* label : {"main", "waiting", "shown"}) {
      ASSERT_TRUE(ov::gtk_test::wait_for_page(*app_, label)) << label << " did not load";
    }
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

class PageOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    ASSERT_NE(PageOrderEnvironment::app(), nullptr);
  }
  // A navigation timing mark of the page in `label` (milliseconds of the
  // wall clock, which all pages of one machine share).
  double timing(const char* label, const char* mark) {
    auto text = run_js(*PageOrderEnvironment::app(), label,
                       std::string("return performance.timing.") + mark);
    EXPECT_TRUE(text) << label << ": " << (text ? "" : text.error());
    return text ? Json::parse(*text).get<double>() : -1;
  }
};

TEST_F(PageOrder, AHiddenWindowsPageStartsAfterTheFirstPagesDomContentLoaded) {
  EXPECT_FALSE(PageOrderEnvironment::waiting_requested_at_once);
  const double main_content = timing("main", "domContentLoadedEventStart");
  const double waiting_start = timing("waiting", "navigationStart");
  ASSERT_GT(main_content, 0);
  EXPECT_GE(waiting_start, main_content);
}

TEST_F(PageOrder, AWindowShownBeforeThatLoadsAtOnce) {
  EXPECT_TRUE(PageOrderEnvironment::shown_requested_at_show);
  EXPECT_LE(timing("shown", "navigationStart"), timing("waiting", "navigationStart"));
}

TEST_F(PageOrder, AWindowBuiltAfterThatDoesNotWait) {
  ov::shell::App& app = *PageOrderEnvironment::app();
  ASSERT_TRUE(app.create_window(hidden_card("late")));
  EXPECT_TRUE(load_requested(app, "late"));
  EXPECT_TRUE(ov::gtk_test::wait_for_page(app, "late"));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new PageOrderEnvironment);
  return RUN_ALL_TESTS();
}
