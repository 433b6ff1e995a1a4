// The tray icon's picture: a 32 x 32 RGBA PNG kept in the program.
#pragma once

#include <cstdint>
#include <span>

namespace ov {

std::span<const std::uint8_t> tray_icon_png();

}  // namespace ov
