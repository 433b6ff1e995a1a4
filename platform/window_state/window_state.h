// The window-state facility: `.window-state.json` in the client data folder,
// holding for every window (by label) its size, position, maximized, visible,
// decorations and full-screen state.
//
// Format: one JSON object keyed by window label; each value holds "width" and
// "height" (the content area), "x" and "y" (the frame's top-left corner),
// all four in physical pixels, "unit": "physical", and the booleans
// "maximized", "visible", "decorated" and "fullscreen". Size and position
// are those of the window in its normal state: while it is maximized, full
// screen or minimised they keep the last normal values.
//
// One unit, so that a window comes back as large as it was whatever the
// scale factor of either run (GDK_SCALE). Files of earlier versions held the
// size in logical pixels and have no "unit": their size is read as logical
// pixels at the scale the window now has (what those versions did), and the
// next save of that window writes it in physical pixels. Earlier versions read a new file
// as before: at scale 1 both units are the same.
//
// A backend restores a window's state when it creates the window (before it
// is shown) and saves after moves and resizes, when a window closes and when
// the application exits.
//
// The file lies in a folder anything of the user's can write to, so the
// reader trusts nothing in it: it is opened without following a link or
// waiting for a FIFO, must be a regular file of at most 256 KiB, and every
// number must be an integer in range (sizes 0 to 32,767, 0 meaning none
// recorded; positions 32-bit). Anything else leaves the store empty, so the
// windows open with their default geometry. A restored size and position
// are then fitted into the work area of the monitor the window was on (a
// size larger than that area is cut to it, a frame that sticks out is moved
// in), so a window never opens larger than a screen or off it. The file is
// replaced atomically (base/fs/data_file.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/common/result.h"
#include "platform/shell.h"

namespace ov::window_state {

enum Flag : std::uint32_t {
  kSize = 1,
  kPosition = 2,
  kMaximized = 4,
  kVisible = 8,
  kDecorations = 16,
  kFullscreen = 32,
  kAll = 63,
};

inline constexpr std::int32_t kMaxWindowSide = 32767;  // X11's and GDK's bound
inline constexpr std::size_t kMaxStateFileBytes = 256 * 1024;

struct SavedWindow {
  std::int32_t width = 0;  // 0: no size recorded
  std::int32_t height = 0;
  // False for a record of an earlier version: width and height in logical
  // pixels.
  bool physical_size = true;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};

// The windows a state file's text holds, by label; the reason when the text
// is not that format (not JSON, not an object of objects, a key missing, a
// value of another type, a number that is no integer or out of range).
Result<std::map<std::string, SavedWindow>> parse_window_state(std::string_view text);

// The file's text for these windows (the inverse of `parse_window_state`).
std::string write_window_state(const std::map<std::string, SavedWindow>& windows);

class WindowStateStore {
 public:
  WindowStateStore(std::filesystem::path file, std::uint32_t flags);

  // Reads the file. A missing file is an empty store; a file that is not the
  // format above (or not a regular file, or over the cap) leaves the store
  // empty and returns the reason, naming the file (it is replaced at the
  // next save). Temporary files of earlier saves that were killed half-way
  // are removed first.
  Status load();
  // Writes every window's record (a temporary file renamed over the file).
  // A failure names the file.
  Status save() const;

  // Takes the window's current state into its record.
  void capture(const shell::Window& window);
  // Applies the record of the window's label, if any, within the flags.
  // Returns whether there was a record.
  //
  // Visibility is saved but a restore never changes it: the shell creates
  // each window visible or hidden on purpose (the main window, after being
  // closed to the tray, would otherwise come back hidden at the next start
  // with nothing on screen, and the notification cards would reappear empty).
  // Size and position are fitted into the work area of the monitor the saved
  // frame overlaps most; a saved position that no monitor shows is not
  // applied (the window keeps its default place), and its size is fitted to
  // the primary monitor's work area.
  bool restore(shell::Window& window) const;

  std::optional<SavedWindow> saved(const std::string& label) const;
  void forget(const std::string& label);
  const std::filesystem::path& file() const { return file_; }
  std::uint32_t flags() const { return flags_; }

 private:
  std::filesystem::path file_;
  std::uint32_t flags_;
  mutable std::mutex mutex_;
  std::map<std::string, SavedWindow> windows_;
};

}  // namespace ov::window_state
