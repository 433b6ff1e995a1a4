// The program icon at the sizes the windows carry besides the 16 x 16
// default window icon, drawn from config/program_icon.h when the client is
// built (the ov_render_icon host tool writes this table's source).
#pragma once

#include <span>

#include "config/startup_context.h"

namespace ov::config {

// 24, 32, 48, 64, 128 and 256 pixels square, smallest first: the sizes of the
// program icon resource (icons/icon.ico) and of the packaging images below
// 512 (icons/128x128.png).
std::span<const RgbaImage> program_icon_images();

}  // namespace ov::config
