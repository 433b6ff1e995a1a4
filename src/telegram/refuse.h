// The error side of a Result from one of this library's fixed texts.
#pragma once

#include <string>
#include <string_view>

#include "base/common/result.h"

namespace ov::telegram {

inline Err<std::string> refuse(std::string_view text) { return fail(std::string(text)); }

}  // namespace ov::telegram
