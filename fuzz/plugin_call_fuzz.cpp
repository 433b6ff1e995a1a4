// The shell's built-in commands (platform/plugins/router.cpp) with the
// arguments a page sends them (platform/plugins/args.h): a call of the main
// web view from the shell's own origin goes through the permission check and
// the router to the command's body, on a headless shell (the three windows,
// the deep-link and auto-start facilities; notifications off, so that no
// call reaches the notification service and every call is answered before
// the router returns). The shell is built anew every 1,000 inputs (building
// one takes longer than most calls), so what the calls add to it (listeners,
// events) stays small.
//
// Input: the command's name ("plugin:<group>|<command>") up to the first line
// feed, then its arguments: a JSON text read as the command channel reads
// it (bounded depth), or, when it is none, those bytes as a raw body.
//
// Checked beyond not crashing:
// - a name that does not begin with "plugin:" is not taken, and its call is
//   left unanswered;
// - every other call is answered exactly once before the router returns; a
//   refusal is a text, not empty, and an argument's refusal reads
//   "invalid args `<key>` for command `<command>`: <reason>" with the
//   command of the call;
// - every answer prints as the command channel prints it.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/common/bounded_json.h"
#include "config/startup_context.h"
#include "fuzz/support.h"
#include "platform/headless/headless_app.h"
#include "platform/plugins/plugins.h"

namespace {

using ov::shell::Json;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "plugin call: %s\n", what);
  std::abort();
}
void check(bool holds, const char* what) {
  if (!holds) broken(what);
}

const std::shared_ptr<const ov::config::StartupContext>& context() {
  static const auto made = std::make_shared<const ov::config::StartupContext>(
      ov::config::generated_context(ov::config::embedded_assets()));
  return made;
}

// The folders the commands may write (auto-start entries) or name.
const ov::fuzz::PrivateDir& home() {
  static const ov::fuzz::PrivateDir dir("plugin-call");
  static const bool set = [] {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
      ::setenv(name, dir.path().c_str(), 1);
    return true;
  }();
  (void)set;
  return dir;
}

std::unique_ptr<ov::headless::HeadlessApp> shell() {
  const std::vector<ov::shell::Facility> facilities = {
      ov::shell::AutostartSettings{{"--minimized"}},
      ov::shell::DeepLinkSettings{{"orvella", "ovpay"}}};
  ov::shell::AppBuilder builder;
  builder.facilities = facilities;
  ov::headless::Options options;
  options.args = {"/opt/orvella/orvella-desktop", "orvella://chat/1"};
  options.data_dir = home().path() / "data";
  auto app = ov::headless::build_headless_app(std::move(builder), context(), options);
  check(app.ok(), "no headless shell");
  ov::plugins::install_facilities(**app, facilities, *context());
  for (const char* label : {"main", "message-notification", "call-notification"}) {
    ov::shell::WindowConfig config;
    config.label = label;
    config.title = std::string("title of ") + label;
    check((*app)->create_window(config).ok(), "no window");
  }
  return std::move(*app);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  const std::string_view name = input.substr(0, lf);
  const std::string_view args = lf == std::string_view::npos ? "" : input.substr(lf + 1);

  static std::unique_ptr<ov::headless::HeadlessApp> app;
  static unsigned runs = 0;
  if (runs++ % 1000 == 0) {
    app.reset();
    app = shell();
  }
  int answers = 0;
  ov::Result<Json> answer = Json();
  ov::shell::Invocation call;
  call.command = std::string(name);
  if (auto parsed = ov::parse_json_bounded(args, ov::shell::kMaxPayloadDepth)) {
    call.payload = std::move(parsed.value());
  } else {
    call.payload = std::vector<std::uint8_t>(args.begin(), args.end());
  }
  call.webview_label = "main";
  call.from_window = true;
  call.origin = "ovshell://localhost";
  call.responder = ov::shell::Responder([&](ov::Result<Json> result) {
    ++answers;
    answer = std::move(result);
  });

  const bool taken = ov::plugins::handle_plugin_call(*app, call, *context());
  check(taken == name.starts_with(ov::plugins::kPluginPrefix), "a call taken by the wrong name");
  if (!taken) {
    check(answers == 0, "a call not taken was answered");
    return 0;
  }
  check(answers == 1, "a call was not answered once");
  if (!answer) {
    const std::string& text = answer.error();
    check(!text.empty(), "an empty refusal");
    if (text.starts_with("invalid args `")) {
      const std::string_view command = name.substr(name.find('|') + 1);
      const std::size_t key_end = text.find('`', 14);
      check(key_end != std::string::npos && std::string_view(text).substr(key_end).starts_with(
                                                "` for command `" + std::string(command) + "`: "),
            "an argument's refusal of another form");
    }
  } else {
    (void)answer->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return 0;
}
