// The page bridge as the main window's documents start with it: the stored
// bridge script with the session seed, server origin, platform words and
// client version filled in.
//
// The seed is the session stored when the text is made. A document that
// starts later (a reload, a navigation of the main window) must not see the
// session the process started with once the page has stored or deleted
// another, so a successful write or delete of the web session makes the text
// again for the documents to come.
#pragma once

#include <string>

#include "platform/shell.h"

namespace ov {

// The filled bridge script; `session_seed` is JSON text (a string or null).
std::string bridge_text(const std::string& session_seed);

// The main window's init script of a filled bridge text. It runs in every
// document of the web view: the other documents of the client's origin there
// (frames, windows the page opens) share the page's storage, and the bridge
// shadows the session key in them too (and does nothing else there).
shell::InitScript bridge_init_script(std::string filled);

// Replaces the main window's bridge (its first init script) with one whose
// seed is `session_seed`. Without a main window nothing happens; a backend
// that cannot replace the script keeps the old one.
void refresh_session_seed(shell::App& app, const std::string& session_seed);

}  // namespace ov
