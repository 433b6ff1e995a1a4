// The tray icon: a StatusNotifierItem of our own on the session bus
// (org.kde.StatusNotifierItem, registered with org.kde.StatusNotifierWatcher)
// with its menu exported as com.canonical.dbusmenu; a GtkStatusIcon (XEmbed
// system tray) stands in while no watcher with a registered host shows the
// item. `shown_to_user` follows both: the watcher's host signals and the
// XEmbed icon's embedding.
//
// Written here because the AppIndicator libraries pull in a GTK menu model
// of their own and cannot report the tooltip; the protocol is three small
// D-Bus interfaces.
#pragma once

#include <memory>

#include "base/common/result.h"
#include "platform/shell.h"

namespace ov::gtk {

class GtkShellApp;

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";

Result<std::unique_ptr<shell::Tray>> make_tray(GtkShellApp& app, shell::TrayConfig config);

}  // namespace ov::gtk
