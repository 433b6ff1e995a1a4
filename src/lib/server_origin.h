// The origin of the server the page's API calls go to.
#pragma once

#include <string>

namespace ov {

// `OV_SERVER` trimmed of Unicode white space at both ends and then of every
// trailing "/"; the service's production origin when the variable is unset, not
// UTF-8, or empty after trimming. Read afresh on every call.
std::string server_origin();

}  // namespace ov
