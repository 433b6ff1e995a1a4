// A text file embedded into the program at build time (see ov_embed_texts in
// config/cmake/OvEmbed.cmake).
#pragma once

#include <span>
#include <string_view>

namespace ov::config {

struct EmbeddedText {
  std::string_view key;
  std::string_view text;
};

// The shell's page API scripts from config/page_api/, in their fixed order:
// core, autostart, deep-link, notification, updater, window-state.
std::span<const EmbeddedText> page_api_sources();

}  // namespace ov::config
