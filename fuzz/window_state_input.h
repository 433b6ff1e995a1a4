// One input of the window-state fuzz target (window_state_fuzz.cpp), decoded
// and run: shared with the test that holds each of its seeds and regression
// inputs to the path it was saved for (tests/plugins/window_state_test.cpp).
//
// Input: the text of `.window-state.json` (the front), then a block of 76
// bytes (fuzz/support.h's `Trailer`, little-endian):
//   u8      how many monitors (modulo 3)
//   2 x     a monitor: i32 x, i32 y, u32 width, u32 height (physical pixels),
//           i32 x, i32 y, u32 width, u32 height of its work area (0 x 0: none
//           reported), u8 scale (modulo 3, plus 1)
//   u8      the window's scale (modulo 3, plus 1)
//   u32     the window's width, u32 its height (physical pixels: what a
//           capture finds)
//
// The text is read from a real file as at start-up and restored onto a
// window with those monitors; the window is then captured, saved and read
// back. Checked beyond not crashing (`Outcome::broken` names what broke):
// the store reads a file within the cap exactly when the parser reads its
// text; the text written for the windows read reads back the same; a size
// handed to the window system is 1 to 32,767 on each side; a position it is
// given has its corner inside a monitor's work area; the saved file reads
// back as the windows read with the captured window's record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/support.h"
#include "platform/window_state/window_state.h"

namespace ov::fuzz::window_state {

inline constexpr std::size_t kBlockBytes = 76;

struct Input {
  std::string text;
  std::vector<shell::Monitor> monitors;
  double scale = 1;
  shell::PhysicalSize window_size;
};

inline Input decode(const std::uint8_t* data, std::size_t size) {
  Trailer in(data, size, kBlockBytes);
  Input input;
  input.text = std::string(in.front());
  const int count = in.u8() % 3;
  for (int i = 0; i < 2; ++i) {
    shell::Monitor m;
    m.position = {in.i32(), in.i32()};
    m.size = {in.u32(), in.u32()};
    m.work_area_position = {in.i32(), in.i32()};
    m.work_area_size = {in.u32(), in.u32()};
    m.scale_factor = in.u8() % 3 + 1;
    if (i < count) input.monitors.push_back(m);
  }
  input.scale = in.u8() % 3 + 1;
  input.window_size = {in.u32(), in.u32()};
  return input;
}

// Where the input got to.
struct Outcome {
  std::string refused;    // the store's reason for not reading the file; empty when it read it
  bool read = false;      // the store read at least one window's record
  bool restored = false;  // there was a record for the window
  std::optional<shell::LogicalSize> size;  // what the restore set, if anything
  std::optional<shell::PhysicalPosition> position;
  bool size_cut = false;          // smaller than the record, to fit a work area
  bool moved_in = false;          // placed elsewhere than recorded, to fit a work area
  bool position_dropped = false;  // recorded, but no monitor shows it: not applied
  bool written = false;           // saved, and the file read back as expected
  std::string broken;             // the check that failed; empty when all held
};

// Just enough of a window for a restore and a capture; it notes what the
// store sets.
class Window final : public shell::Window {
 public:
  explicit Window(const Input& input)
      : monitors_(input.monitors), scale_(input.scale), size_(input.window_size) {}
  const std::string& label() const override { return label_; }
  Status show() override { return {}; }
  Status hide() override { return {}; }
  Status unminimize() override { return {}; }
  Status set_focus() override { return {}; }
  Result<bool> is_visible() const override { return true; }
  Result<shell::PhysicalSize> outer_size() const override { return size_; }
  Result<shell::PhysicalSize> inner_size() const override { return size_; }
  Result<shell::PhysicalPosition> outer_position() const override { return position_; }
  Status set_position(shell::PhysicalPosition position) override {
    position_ = position;
    set_position_ = position;
    return {};
  }
  Status set_size(shell::LogicalSize inner) override {
    set_size_ = inner;
    return {};
  }
  Result<double> scale_factor() const override { return scale_; }
  Result<std::optional<shell::Monitor>> current_monitor() const override {
    if (monitors_.empty()) return std::optional<shell::Monitor>();
    return std::optional<shell::Monitor>(monitors_.front());
  }
  Result<std::optional<shell::Monitor>> primary_monitor() const override {
    return current_monitor();
  }
  Result<std::vector<shell::Monitor>> available_monitors() const override { return monitors_; }
  shell::PermissionHookStatus set_permission_handler(shell::PermissionHandler) override {
    return {};
  }

  std::optional<shell::LogicalSize> set_size_;
  std::optional<shell::PhysicalPosition> set_position_;

 private:
  std::string label_ = "main";
  std::vector<shell::Monitor> monitors_;
  double scale_;
  shell::PhysicalSize size_;
  shell::PhysicalPosition position_;
};

// Whether `p` lies in the work area of one of `monitors` (a monitor that
// reports none is all work area).
inline bool on_a_work_area(const std::vector<shell::Monitor>& monitors, shell::PhysicalPosition p) {
  for (const auto& m : monitors) {
    const bool none = m.work_area_size.width == 0 || m.work_area_size.height == 0;
    const std::int64_t x = none ? m.position.x : m.work_area_position.x;
    const std::int64_t y = none ? m.position.y : m.work_area_position.y;
    const std::int64_t w = none ? m.size.width : m.work_area_size.width;
    const std::int64_t h = none ? m.size.height : m.work_area_size.height;
    if (p.x >= x && p.x < x + w && p.y >= y && p.y < y + h) return true;
  }
  return false;
}

// Runs one input with the state file in `dir`.
inline Outcome run(const Input& input, const std::filesystem::path& dir) {
  using namespace ov::window_state;
  Outcome out;
  auto broke = [&out](const char* what) {
    if (out.broken.empty()) out.broken = what;
  };
  const std::filesystem::path file = dir / ".window-state.json";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << input.text;

  WindowStateStore store(file, kAll);
  const Status loaded = store.load();
  const auto parsed = parse_window_state(input.text);
  if (input.text.size() <= kMaxStateFileBytes ? loaded.ok() != parsed.ok() : loaded.ok())
    broke("the store and the parser disagree on the file");
  std::map<std::string, SavedWindow> windows;
  if (loaded) {
    windows = parsed.ok() ? *parsed : windows;
    out.read = !windows.empty();
  } else {
    out.refused = loaded.error();
  }
  if (parsed) {
    auto again = parse_window_state(write_window_state(*parsed));
    if (!again || *again != *parsed) broke("the written text reads back otherwise");
  }

  Window window(input);
  const std::optional<SavedWindow> saved = store.saved("main");
  out.restored = store.restore(window);
  if (out.restored != saved.has_value()) broke("a restore without a record, or none with one");
  out.size = window.set_size_;
  out.position = window.set_position_;
  if (out.size) {
    if (!(out.size->width >= 1 && out.size->width <= kMaxWindowSide && out.size->height >= 1 &&
          out.size->height <= kMaxWindowSide))
      broke("a size the window system cannot take");
    // A record in physical pixels is compared at the window's scale (a
    // counter of the path taken, not a check).
    const double unit = saved && saved->physical_size ? input.scale : 1.0;
    out.size_cut =
        saved && (out.size->width * unit < saved->width || out.size->height * unit < saved->height);
  }
  if (out.position) {
    if (!on_a_work_area(input.monitors, *out.position)) broke("a position off every work area");
    out.moved_in = saved && (out.position->x != saved->x || out.position->y != saved->y);
  }
  out.position_dropped = out.restored && !out.position;

  store.capture(window);
  const std::optional<SavedWindow> captured = store.saved("main");
  if (!captured) broke("a capture that keeps no record");
  if (const Status written = store.save(); !written) {
    broke("the save failed");
  } else {
    std::map<std::string, SavedWindow> expected = windows;
    if (captured) expected["main"] = *captured;
    WindowStateStore again(file, kAll);
    const Status reread = again.load();
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto back = parse_window_state(text);
    if (!reread || !back || *back != expected) broke("the saved file reads back otherwise");
    out.written = reread && back && *back == expected;
  }
  return out;
}

}  // namespace ov::fuzz::window_state
