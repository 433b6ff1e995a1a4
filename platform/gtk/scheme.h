// The shell's own origin: the custom URI scheme `ovshell` serving the asset
// table at host "localhost".
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "config/asset_table.h"

namespace ov::config {
struct StartupContext;
}

namespace ov::gtk {

void register_asset_scheme(WebKitWebContext* context,
                           std::shared_ptr<const config::StartupContext> startup);

// The policy served with a page: `policy` with the page's script hashes and
// `nonce` added to "script-src" and its style hashes to "style-src" (a
// directive that is missing starts from "default-src").
std::string page_security_policy(std::string_view policy, std::span<const config::CspHash> page,
                                 std::span<const config::CspHash> global, std::string_view nonce);

}  // namespace ov::gtk
