#include "tests/client_e2e/real_client.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "base/common/panic.h"
#include "config/startup_context.h"
#include "platform/gtk/gtk_app.h"
#include "src/lib/run.h"
#include "tests/gtk/support.h"

namespace ov::client_e2e {
namespace {

std::mutex g_calls_mutex;
std::vector<TappedCall> g_calls;  // guarded by g_calls_mutex

// The calls held back (RealClient::hold), main thread only.
std::string g_held_command;
std::vector<shell::Invocation> g_held_calls;
shell::InvokeHandler g_program;

json outcome_of(const Result<shell::Json>& answer) {
  json outcome = json::object();
  if (answer.ok()) {
    outcome["ok"] = answer.value();
  } else {
    outcome["error"] = answer.error();
  }
  return outcome;
}

// Records each call and its answer, then hands both on unchanged (a held
// call later). Answers may come from any thread (asynchronous commands
// answer from their task).
shell::InvokeHandler tap(shell::InvokeHandler program) {
  g_program = program;
  return [program = std::move(program)](shell::App& app, shell::Invocation& call) {
    std::size_t index = 0;
    {
      std::lock_guard lock(g_calls_mutex);
      const auto* args = std::get_if<shell::Json>(&call.payload);
      g_calls.push_back({call.command, call.webview_label, args != nullptr ? *args : json(), {}});
      index = g_calls.size() - 1;
    }
    auto page = std::make_shared<shell::Responder>(std::move(call.responder));
    call.responder = shell::Responder([page, index](Result<shell::Json> answer) {
      {
        std::lock_guard lock(g_calls_mutex);
        g_calls[index].outcome = outcome_of(answer);
      }
      page->answer(std::move(answer));
    });
    if (!g_held_command.empty() && call.command == g_held_command) {
      g_held_calls.push_back(std::move(call));
      return true;
    }
    return program(app, call);
  };
}

// Pumps until the main page holds a loaded document of the client's own
// scheme whose bridge has installed itself and for which `also` holds.
bool main_page_ready(shell::App& app, const std::string& also = "true") {
  return gtk_test::pump_until(
      [&] {
        auto state = gtk_test::run_js(app, "main",
                                      "return location.protocol === 'ovshell:' && "
                                      "document.readyState === 'complete' && "
                                      "typeof window.__ovFlushSessionStorage === 'function' && (" +
                                          also + ")",
                                      gtk_test::kPollScriptTimeout);
        return state && *state == "true";
      },
      std::chrono::seconds(60));
}

}  // namespace

Result<RealClient*> RealClient::start() {
  static RealClient* client = nullptr;
  if (client != nullptr) return client;

  // As `ov::run` does it: the fatal-signal handlers first, then what
  // `run_app` does, in its order. The stored session is read while the
  // shell is built, as the program reads it, but waited for to its end: the
  // program's bound on that read (3 s, tested in tests/shell and by
  // tests/gtk/session_read_test) is no part of these tests, and a loaded
  // machine's keyring can take longer to answer.
  install_fatal_handlers();
  auto seeded = std::make_shared<std::future<std::string>>(
      std::async(std::launch::async, [] { return build_bridge_text(); }));
  shell::AppBuilder builder =
      make_app_builder(std::function<std::string()>([seeded] { return seeded->get(); }));
  std::shared_ptr<const config::StartupContext> context = build_startup_context();
  apply_context_settings(builder, *context);
  builder.invoke_handler = tap(std::move(builder.invoke_handler));
  // The program's own setup step (it panics on failure, as in the program),
  // run here in place of the loop's first idle.
  shell::SetupStep program_setup = std::exchange(builder.setup, nullptr);
  auto built = gtk::build_app(std::move(builder), std::move(context));
  if (!built) return fail("the client was not built: " + built.error());
  // The client lives as long as the process, as it does when run.
  shell::App* app = built.value().release();
  OV_TRY_STATUS(program_setup(*app));
  client = new RealClient(*app);

  if (!main_page_ready(*app)) return fail("the main page did not load with its bridge");
  return client;
}

json RealClient::js(const std::string& body) {
  auto text = gtk_test::run_js(app_, "main", body);
  EXPECT_TRUE(text) << (text ? "" : text.error()) << "\nscript: " << body;
  if (!text) return json();
  return json::parse(*text, nullptr, /*allow_exceptions=*/false);
}

json RealClient::invoke(std::string_view command, const json& args) {
  return js("try { return { ok: await window.__OVSHELL__.core.invoke(" + json(command).dump() +
            ", " + args.dump() + ") }; } catch (e) { return { error: String(e) }; }");
}

bool RealClient::reload() {
  // The mark tells the document being replaced from the next one.
  js("window.__ovE2eReplaced = true; setTimeout(() => location.reload(), 0);");
  return main_page_ready(app_, "window.__ovE2eReplaced === undefined");
}

void RealClient::hold(std::string_view command) { g_held_command = command; }

void RealClient::release() {
  g_held_command.clear();
  for (auto& call : std::exchange(g_held_calls, {})) (void)g_program(app_, call);
}

std::vector<TappedCall> RealClient::calls() const {
  std::lock_guard lock(g_calls_mutex);
  return g_calls;
}

std::vector<TappedCall> RealClient::answered(std::string_view command, std::size_t count) {
  std::vector<TappedCall> found;
  gtk_test::pump_until([&] {
    found.clear();
    for (auto& call : calls()) {
      if (call.command == command && call.outcome) found.push_back(std::move(call));
    }
    return found.size() >= count;
  });
  return found;
}

void run_as_second_start() {
  ov::run([](shell::AppBuilder builder, std::shared_ptr<const config::StartupContext> context) {
    auto app = gtk::build_app(std::move(builder), std::move(context));
    // Only a start that keeps the single-instance lock opens the display.
    if (gdk_display_get_default() != nullptr) {
      std::fputs("the second start did not hand over: it opened the display\n", stderr);
      std::fflush(nullptr);
      std::_Exit(kNotHandedOver);
    }
    return app;
  });
}

}  // namespace ov::client_e2e
