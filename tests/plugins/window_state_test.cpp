// The window-state store over real files and the headless shell's windows:
// the format, values out of range, geometry fitted into the monitors' work
// areas, odd files in the data folder, and save errors that name the file;
// and the fuzz target's inputs, each on the path it was written for.
#include "platform/window_state/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "fuzz/window_state_input.h"
#include "platform/headless/headless_app.h"
#include "tests/bound.h"
#include "tests/config/source_dir.h"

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
    build({});
  }
  // A new shell with these monitors (the default one when empty).
  void build(std::vector<ov::shell::Monitor> monitors) {
    app_.reset();
    ov::headless::Options options;
    options.data_dir = dir_ / "app.orvella.desktop";
    if (!monitors.empty()) options.monitors = std::move(monitors);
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
  static std::string state(const std::string& width, const std::string& height,
                           const std::string& x, const std::string& y) {
    return R"({"main": {"width": )" + width + R"(, "height": )" + height + R"(, "x": )" + x +
           R"(, "y": )" + y +
           R"(, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})";
  }

  // A state text whose records say their unit: physical pixels.
  static std::string physical(std::string text) {
    for (auto at = text.find("\"maximized\""); at != std::string::npos;
         at = text.find("\"maximized\"", at + 40)) {
      text.insert(at, "\"unit\": \"physical\", ");
    }
    return text;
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

// Numbers a window system cannot take, or that no conversion to an integer
// can hold, leave the store empty (the windows get their default geometry).
TEST_F(WindowState, OnlyIntegersInRangeAreAccepted) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"integers", state("900", "650", "300", "120"), true},
      {"integral doubles of earlier files", state("1024.0", "720.0", "-8.0", "0"), true},
      {"no size recorded", state("0", "0", "0", "0"), true},
      {"the largest side", state("32767", "32767", "2147483647", "-2147483648"), true},
      {"width 1e300", state("1e300", "650", "0", "0"), false},
      {"x 1e10", state("900", "650", "1e10", "0"), false},
      {"width 65536", state("65536", "650", "0", "0"), false},
      {"width 32768", state("32768", "650", "0", "0"), false},
      {"a fraction", state("900.5", "650", "0", "0"), false},
      {"a negative size", state("900", "-1", "0", "0"), false},
      {"x past 32 bits", state("900", "650", "2147483648", "0"), false},
      {"y below 32 bits", state("900", "650", "0", "-2147483649"), false},
      {"a huge unsigned", state("18446744073709551615", "650", "0", "0"), false},
      {"a string", state("\"900\"", "650", "0", "0"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ov::window_state::parse_window_state(c.text);
    EXPECT_EQ(parsed.ok(), c.accepted) << (parsed.ok() ? "" : parsed.error());
    write(c.text);
    WindowStateStore store(file_, ov::window_state::kAll);
    EXPECT_EQ(store.load().ok(), c.accepted);
    EXPECT_EQ(store.saved("main").has_value(), c.accepted);
  }
}

// A restored size and position are fitted into the work area of the monitor
// the window was on; a window no monitor shows keeps its default place, and
// its size is fitted to the primary monitor's work area.
TEST_F(WindowState, GeometryIsFittedIntoTheWorkAreas) {
  using ov::shell::Monitor;
  using ov::shell::PhysicalPosition;
  using ov::shell::PhysicalSize;
  // A 1920 x 1080 monitor with a 40-pixel panel at the bottom and a second
  // one right of it; apart, a HiDPI monitor (scale 2).
  const std::vector<Monitor> two = {
      Monitor{"left", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0},
      Monitor{"right", {1920, 0}, {1280, 1024}, {1920, 0}, {1280, 1024}, 1.0},
  };
  const std::vector<Monitor> hidpi = {
      Monitor{"hidpi", {0, 0}, {3840, 2160}, {0, 0}, {3840, 2080}, 2.0},
  };
  const std::vector<Monitor> panel_right = {
      Monitor{"panel right", {0, 0}, {1920, 1080}, {0, 0}, {1860, 1080}, 1.0},
  };
  struct Case {
    const char* name;
    const std::vector<Monitor>& monitors;
    std::string text;
    PhysicalSize size;
    std::optional<PhysicalPosition> position;  // nullopt: the default place
  };
  const Case cases[] = {
      {"fits as it is",
       two,
       state("900", "650", "300", "120"),
       {900, 650},
       PhysicalPosition{300, 120}},
      {"larger than the work area",
       two,
       state("5000", "4000", "0", "0"),
       {1920, 1040},
       PhysicalPosition{0, 0}},
      {"sticking out at the bottom right",
       two,
       state("900", "650", "1100", "900"),
       {900, 650},
       PhysicalPosition{1020, 390}},
      {"above the monitor's top",
       two,
       state("900", "650", "100", "-200"),
       {900, 650},
       PhysicalPosition{100, 0}},
      {"on the second monitor",
       two,
       state("600", "400", "2500", "100"),
       {600, 400},
       PhysicalPosition{2500, 100}},
      {"larger than the second monitor",
       two,
       state("2000", "900", "2000", "10"),
       {1280, 900},
       PhysicalPosition{1920, 10}},
      {"mostly on the second monitor",
       two,
       state("800", "600", "1700", "100"),
       {800, 600},
       PhysicalPosition{1920, 100}},
      {"on no monitor, too large",
       two,
       state("3000", "3000", "90000", "90000"),
       {1920, 1040},
       std::nullopt},
      {"on no monitor", two, state("900", "650", "5000", "-4000"), {900, 650}, std::nullopt},
      {"HiDPI: logical pixels fitted",
       hidpi,
       state("2000", "1100", "100", "100"),
       {3840, 2080},
       PhysicalPosition{0, 0}},
      {"HiDPI: fits",
       hidpi,
       state("1000", "700", "100", "100"),
       {2000, 1400},
       PhysicalPosition{100, 100}},
      {"HiDPI, physical pixels: fits",
       hidpi,
       physical(state("2000", "1400", "100", "100")),
       {2000, 1400},
       PhysicalPosition{100, 100}},
      {"HiDPI, physical pixels: fitted",
       hidpi,
       physical(state("5000", "2500", "100", "100")),
       {3840, 2080},
       PhysicalPosition{0, 0}},
      // The window keeps its own size (800 x 600), and that is what is fitted.
      {"no size recorded, the corner beside a panel",
       panel_right,
       state("0", "0", "1900", "100"),
       {800, 600},
       PhysicalPosition{1060, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.monitors);
    write(c.text);
    WindowStateStore store(file_, ov::window_state::kAll);
    ASSERT_TRUE(store.load());
    auto& main = window("main");
    const auto before = app_->headless_window("main")->position();
    EXPECT_TRUE(store.restore(main));
    auto* w = app_->headless_window("main");
    EXPECT_EQ(w->size(), c.size);
    EXPECT_EQ(w->position(), c.position.value_or(before));
  }
}

// Size and position are kept in physical pixels: a window saved at scale 2
// comes back as large and where it was at scale 1 (GDK_SCALE=2, then 1), and
// the file it saves then is the same.
TEST_F(WindowState, OneUnitWhateverTheScale) {
  using ov::shell::Monitor;
  const Monitor at_two{"screen", {0, 0}, {3840, 2160}, {0, 0}, {3840, 2160}, 2.0};
  const Monitor at_one{"screen", {0, 0}, {3840, 2160}, {0, 0}, {3840, 2160}, 1.0};
  build({at_two});
  auto& main = window("main");
  ASSERT_TRUE(main.set_size({800, 500}));  // logical: 1600 x 1000 physical
  ASSERT_TRUE(main.set_position({300, 200}));
  WindowStateStore store(file_, ov::window_state::kAll);
  store.capture(main);
  ASSERT_TRUE(store.save());
  std::ifstream first_in(file_);
  const std::string first((std::istreambuf_iterator<char>(first_in)), {});
  ASSERT_NE(first.find("\"unit\": \"physical\""), std::string::npos) << first;
  ASSERT_EQ(store.saved("main")->width, 1600);

  build({at_one});
  WindowStateStore again(file_, ov::window_state::kAll);
  ASSERT_TRUE(again.load());
  auto& restored = window("main");
  ASSERT_TRUE(again.restore(restored));
  auto* w = app_->headless_window("main");
  EXPECT_EQ(w->size(), (ov::shell::PhysicalSize{1600, 1000}));
  EXPECT_EQ(w->position(), (ov::shell::PhysicalPosition{300, 200}));
  again.capture(restored);
  ASSERT_TRUE(again.save());
  std::ifstream second_in(file_);
  const std::string second((std::istreambuf_iterator<char>(second_in)), {});
  EXPECT_EQ(second, first);
}

// A record of an earlier version (no "unit": a logical size) is read as it
// was meant and written back as it was until the window is captured; a unit
// other than "physical" is not the format.
TEST_F(WindowState, RecordsOfEarlierVersionsKeepTheirMeaning) {
  auto old = ov::window_state::parse_window_state(state("1000", "700", "10", "20"));
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->at("main").physical_size);
  const std::string written = ov::window_state::write_window_state(*old);
  EXPECT_EQ(written.find("unit"), std::string::npos) << written;
  EXPECT_EQ(ov::window_state::parse_window_state(written).value(), *old);

  std::string logical = state("1000", "700", "10", "20");
  logical.insert(logical.find("\"maximized\""), "\"unit\": \"logical\", ");
  EXPECT_FALSE(ov::window_state::parse_window_state(logical));
  std::string physical = state("1000", "700", "10", "20");
  physical.insert(physical.find("\"maximized\""), "\"unit\": \"physical\", ");
  auto parsed = ov::window_state::parse_window_state(physical);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(parsed->at("main").physical_size);
}

// Odd files in place of the state file: nothing blocks, nothing is followed
// or read without end, and the next save puts a regular file in its place
// without touching what a link pointed to.
TEST_F(WindowState, OddFilesAreRefusedAtOnceAndReplacedAtTheNextSave) {
  const fs::path target = dir_ / "target.json";
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to a state file",
       [&] {
         std::ofstream(target) << state("900", "650", "0", "0");
         fs::create_symlink(target, file_);
       },
       "is a symbolic link"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file_); },
       "is a symbolic link"},
      {"larger than the cap",
       [&] { std::ofstream(file_) << std::string(ov::window_state::kMaxStateFileBytes + 1, ' '); },
       "larger than a window-state file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(file_.parent_path());
    fs::remove(file_);
    c.plant();
    WindowStateStore store(file_, ov::window_state::kAll);
    const auto started = std::chrono::steady_clock::now();
    ov::Status loaded = store.load();
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              ov::test::bound(std::chrono::seconds(20)));
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), file_.string() + ": " + c.reason);
    EXPECT_FALSE(store.saved("main"));
    store.capture(window("main"));
    ASSERT_TRUE(store.save());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file_)));
    WindowStateStore again(file_, ov::window_state::kAll);
    EXPECT_TRUE(again.load());
    app_->request_close("main");
  }
  std::ifstream in(target);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), state("900", "650", "0", "0"));
}

// The file is replaced, never written in place, through a temporary file with
// a name of its own: a link planted under the old fixed temporary name is not
// written through, and temporary files a kill left behind go at the next
// load.
TEST_F(WindowState, SavesReplaceTheFileAndStaleTemporaryFilesGo) {
  fs::create_directories(file_.parent_path());
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "kept";
  fs::create_symlink(target, file_.string() + ".tmp");
  const fs::path stale = file_.string() + ".tmp.0123456789abcdef";
  std::ofstream(stale) << "half a save";

  WindowStateStore store(file_, ov::window_state::kAll);
  ASSERT_TRUE(store.load());
  EXPECT_FALSE(fs::exists(stale));
  store.capture(window("main"));
  ASSERT_TRUE(store.save());
  struct stat first {};
  ASSERT_EQ(::stat(file_.c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 0777, 0600u);
  ASSERT_TRUE(store.save());
  struct stat second {};
  ASSERT_EQ(::stat(file_.c_str(), &second), 0);
  EXPECT_NE(first.st_ino, second.st_ino);
  std::ifstream in(target);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), "kept");
  std::size_t temporaries = 0;
  for (const auto& e : fs::directory_iterator(file_.parent_path()))
    temporaries += e.path().filename().string().find(".tmp.") != std::string::npos;
  EXPECT_EQ(temporaries, 0u);
}

// The shell saves from a blocking thread while the main thread captures:
// saves from many threads at once each leave a whole file, and the last one
// to start writes the latest records.
TEST_F(WindowState, SavesFromManyThreadsLeaveTheLatestRecords) {
  auto& main = window("main");
  WindowStateStore store(file_, ov::window_state::kAll);
  std::vector<std::thread> savers;
  std::atomic<int> failed{0};
  for (int i = 0; i < 8; ++i) {
    savers.emplace_back([&] {
      for (int n = 0; n < 20; ++n) {
        if (!store.save()) ++failed;
      }
    });
  }
  for (int width = 400; width < 440; ++width) {
    ASSERT_TRUE(main.set_size({static_cast<double>(width), 300}));
    store.capture(main);
  }
  for (auto& t : savers) t.join();
  EXPECT_EQ(failed.load(), 0);
  ASSERT_TRUE(store.save());
  WindowStateStore again(file_, ov::window_state::kAll);
  ASSERT_TRUE(again.load());
  ASSERT_TRUE(again.saved("main"));
  EXPECT_EQ(again.saved("main")->width, 439);
  std::size_t temporaries = 0;
  for (const auto& e : fs::directory_iterator(file_.parent_path()))
    temporaries += e.path().filename().string().find(".tmp") != std::string::npos;
  EXPECT_EQ(temporaries, 0u);
}

// Whatever stops a save, its error names the file.
TEST_F(WindowState, SaveErrorsNameTheFile) {
  struct Case {
    const char* name;
    fs::path file;
    std::function<void()> plant;
  };
  const fs::path blocker = dir_ / "a-file";
  const Case cases[] = {
      {"the folder cannot be made", blocker / "app" / ".window-state.json",
       [&] { std::ofstream(blocker) << "x"; }},
      {"a folder in the file's place", dir_ / "app" / ".window-state.json",
       [&] { fs::create_directories(dir_ / "app" / ".window-state.json" / "inside"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    WindowStateStore store(c.file, ov::window_state::kAll);
    store.capture(window("main"));
    ov::Status saved = store.save();
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().rfind(c.file.string() + ": ", 0), 0u) << saved.error();
    app_->request_close("main");
  }
}

// Every seed and regression input of the window-state fuzz target, run as
// the target runs it: each is a window-state file for the case it was
// written for (fuzz/make_inputs.py) and gets to that case's path,
// with what the restore hands the window.
TEST(WindowStateFuzzInputs, EachReachesThePathItWasWrittenFor) {
  using Size = std::pair<double, double>;
  using Position = std::pair<std::int32_t, std::int32_t>;
  struct Expected {
    std::string input;    // under fuzz/
    const char* refused;  // what the reason says; nullptr when the file is read
    std::optional<Size> size;
    std::optional<Position> position;
    bool size_cut = false;
    bool moved_in = false;
  };
  const Expected cases[] = {
      {"corpus/window_state/normal", nullptr, Size{1024, 720}, Position{100, 100}},
      {"corpus/window_state/doubles", nullptr, Size{1024, 720}, Position{0, 0}, false, true},
      {"corpus/window_state/not-json", "not a window-state file", {}, {}},
      {"corpus/window_state/two-windows", nullptr, Size{800, 600}, Position{0, 0}},
      {"corpus/window_state/cut-to-monitor", nullptr, Size{1280, 770}, Position{0, 30}, true, true},
      {"corpus/window_state/off-screen", nullptr, Size{800, 600}, {}},
      {"corpus/window_state/second-monitor-scale-2", nullptr, Size{1600, 1000},
       Position{2000, 100}},
      {"corpus/window_state/physical-and-logical", nullptr, Size{800, 500}, Position{100, 40}},
      {"regressions/window_state/width-1e300", "window main: width is out of range", {}, {}},
      {"regressions/window_state/width-65536", "window main: width is out of range", {}, {}},
      {"regressions/window_state/x-1e10", "window main: x is out of range", {}, {}},
      {"regressions/window_state/huge-on-no-monitor", nullptr, Size{32767, 32767}, {}},
      {"regressions/window_state/no-size-beside-a-panel",
       nullptr,
       {},
       Position{1060, 100},
       false,
       true},
  };
  std::set<std::string> listed, present;
  for (const auto& c : cases) listed.insert(c.input);
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path folder = ov::config::test::source_path(std::string("fuzz/") + kind);
    for (const auto& e : fs::directory_iterator(folder / "window_state"))
      present.insert(std::string(kind) + "/window_state/" + e.path().filename().string());
  }
  EXPECT_EQ(listed, present) << "every input of the target has its expected path here";

  const ov::fuzz::PrivateDir dir("window-state-inputs");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string bytes = ov::config::test::read_source_file("fuzz/" + c.input);
    namespace target = ov::fuzz::window_state;
    const target::Outcome out = target::run(
        target::decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        dir.path());
    EXPECT_EQ(out.broken, "");
    if (c.refused == nullptr) {
      EXPECT_EQ(out.refused, "");
      EXPECT_TRUE(out.read);
      EXPECT_TRUE(out.restored);
    } else {
      EXPECT_NE(out.refused.find(c.refused), std::string::npos) << out.refused;
      EXPECT_FALSE(out.read);
      EXPECT_FALSE(out.restored);
    }
    ASSERT_EQ(out.size.has_value(), c.size.has_value());
    if (c.size) {
      EXPECT_EQ(Size(out.size->width, out.size->height), *c.size);
    }
    ASSERT_EQ(out.position.has_value(), c.position.has_value());
    if (c.position) {
      EXPECT_EQ(Position(out.position->x, out.position->y), *c.position);
    }
    EXPECT_EQ(out.size_cut, c.size_cut);
    EXPECT_EQ(out.moved_in, c.moved_in);
    EXPECT_EQ(out.position_dropped, out.restored && !c.position);
    EXPECT_TRUE(out.written);
  }
}

}  // namespace
