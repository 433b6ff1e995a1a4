// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus).
#pragma once

#include <string>

#include "base/common/result.h"

namespace ov::plugins {

struct DesktopNotification {
  std::string app_name;
  std::string title;
  std::string body;
  std::string icon;  // an icon name or a file path; may be empty
};

// Sends one notification and waits for the service's answer (at most 5 s);
// returns the service's id for it. Blocking: call it off the main thread.
Result<unsigned> send_desktop_notification(const DesktopNotification& notification);

}  // namespace ov::plugins
