// The window-state facility: `.window-state.json` in the client data folder,
// holding for every window (by label) its size, position, maximized, visible,
// decorations and full-screen state.
//
// Format: one JSON object keyed by window label; each value holds "width" and
// "height" (logical pixels of the content area), "x" and "y" (physical pixels
// of the frame's top-left corner), and the booleans "maximized", "visible",
// "decorated" and "fullscreen". Size and position are those of the window in
// its normal state: while it is maximized, full screen or minimised they keep
// the last normal values.
//
// A backend restores a window's state when it creates the window (before it
// is shown) and saves after moves and resizes, when a window closes and when
// the application exits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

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

struct SavedWindow {
  double width = 0;
  double height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};

class WindowStateStore {
 public:
  WindowStateStore(std::filesystem::path file, std::uint32_t flags);

  // Reads the file. A missing file is an empty store; a file that is not the
  // format above leaves the store empty and returns the reason (the file is
  // replaced at the next save).
  Status load();
  // Writes every window's record (write to a temporary file, then rename).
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
  // A saved position that no monitor shows is not applied.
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
