// Where the two card windows go: the bottom-right corner of the work area of
// the monitor that holds the main window (the primary monitor when there is
// no main window or it reports no monitor), in physical pixels, with margins
// given in logical pixels. While a call is held the message card sits just
// above the call card. Placement only moves windows; it never shows, hides or
// resizes them, and runs on the main thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/shell.h"

namespace ov {

inline constexpr double kCardMargin = 18;  // logical pixels to the work area's edges
inline constexpr double kCardGap = 12;     // logical pixels between message and call card

// `logical` × `scale`, rounded half away from zero, saturated to a signed
// 32-bit integer (NaN gives 0), and 0 when that is not positive.
std::int32_t logical_to_physical(double logical, double scale);

// The position that puts a window of `outer` size `margin` pixels from the
// work area's right and bottom edges, `extra_bottom` pixels higher still;
// each coordinate is capped at the largest signed 32-bit value and never
// left of or above the work area.
shell::PhysicalPosition bottom_right_anchor(const shell::Monitor& monitor,
                                            shell::PhysicalSize outer, std::int32_t margin,
                                            std::int64_t extra_bottom);

// The monitor of the main window, else the primary monitor as `fallback`
// reports it; none when neither can be had.
std::optional<shell::Monitor> card_monitor(shell::App& app, const shell::Window& fallback);

// Places "message-notification": above the call card while a call is held
// and its window can be measured, else in the corner. Fails with "desktop
// message notification window is unavailable" or the window layer's text;
// no monitor at all is no error (nothing moves).
Status place_message_notification(shell::App& app);

// Places the call card window in the corner.
Status place_call_notification(shell::App& app, shell::Window& call_window);

}  // namespace ov
