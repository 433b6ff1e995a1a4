#include "src/lib/services/unread.h"

#include "src/lib/setup.h"

namespace ov {
namespace {

constexpr std::string_view kTooltipPrefix = "Orvella — ";

}  // namespace

std::string message_count_phrase(std::uint32_t n, std::string_view one, std::string_view other) {
  std::string_view adjective = other;
  std::string_view noun = "сообщений";
  const std::uint32_t last_two = n % 100;
  const std::uint32_t last = n % 10;
  if (last_two >= 11 && last_two <= 14) {
    // 11..14 take the plural whatever the last digit.
  } else if (last == 1) {
    adjective = one;
    noun = "сообщение";
  } else if (last >= 2 && last <= 4) {
    noun = "сообщения";
  }
  std::string phrase = std::to_string(n);
  phrase += ' ';
  phrase += adjective;
  phrase += ' ';
  phrase += noun;
  return phrase;
}

std::string unread_tooltip(std::uint32_t count) {
  if (count == 0) return std::string(kTrayTooltip);
  return std::string(kTooltipPrefix) +
         message_count_phrase(count, "непрочитанное", "непрочитанных");
}

void set_unread(shell::App& app, std::uint32_t count) {
  {
    auto& unread = app.state<Unread>();
    std::lock_guard lock(unread.mutex);
    unread.count = count;
  }
  shell::Tray* tray = app.tray(kTrayId);
  if (tray == nullptr) return;
  (void)tray->set_tooltip(unread_tooltip(count));
}

}  // namespace ov
