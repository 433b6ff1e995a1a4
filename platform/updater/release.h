// The release document of the update endpoint, the usual JSON of signed
// update servers:
//
//   {"version": "1.2.0", "notes": "...", "pub_date": "2025-01-02T03:04:05Z",
//    "url": "https://.../pkg.tar.gz", "signature": "<minisign signature>"}
//
// or, in place of "url" and "signature", a "platforms" object keyed
// "<target>-<arch>" ("linux-x86_64") holding the two. "version" is a
// semantic version, a leading "v" allowed; "notes" and "pub_date" are
// optional texts. Anything else is refused.
#pragma once

#include <string>
#include <string_view>

#include "base/common/result.h"
#include "platform/updater.h"

namespace ov::updater {

// Release documents larger than this are refused unread.
inline constexpr std::size_t kMaxReleaseDocument = 1024 * 1024;

// The offered release for `platform_key`, or "Could not fetch a valid
// release JSON from the remote".
Result<Candidate> read_release(std::string_view document, std::string_view platform_key);

}  // namespace ov::updater
