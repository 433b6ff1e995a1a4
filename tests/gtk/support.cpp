#include "tests/gtk/support.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <vector>

#include "platform/gtk/gtk_app.h"

namespace ov::gtk_test {

config::AssetTable test_assets();

std::shared_ptr<const config::StartupContext> test_context() {
  static const config::AssetTable base = test_assets();
  static std::vector<config::AssetEntry> entries(base.entries().begin(), base.entries().end());
  static const config::CspHash hashes[] = {{config::CspHash::Kind::script, kHashedScriptHash}};
  static const config::AssetTable table = [] {
    for (auto& entry : entries) {
      if (entry.path == "/index.html") entry.csp_hashes = hashes;
    }
    return config::AssetTable(entries);
  }();
  return std::make_shared<const config::StartupContext>(config::generated_context(table));
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

void pump_for(std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  pump_until([&] { return std::chrono::steady_clock::now() >= end; }, duration * 2);
}

Result<std::string> run_js(shell::App& app, std::string_view label, std::string body,
                           std::chrono::milliseconds timeout) {
  auto answer = std::make_shared<std::optional<Result<std::string>>>();
  gtk::evaluate_script_for_testing(app, label, std::move(body),
                                   [answer](Result<std::string> r) { *answer = std::move(r); });
  if (!pump_until([&] { return answer->has_value(); }, timeout)) return fail("script timed out");
  return std::move(**answer);
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GPid pid = 0;
  int out = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(
          nullptr, args.data(), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                   G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, &pid, nullptr, &out, nullptr, &error)) {
    g_clear_error(&error);
    return;
  }
  pid_ = pid;
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    ssize_t n = ::read(out, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out);
  if (auto end = text.find('\n'); end != std::string::npos) line_ = text.substr(0, end);
}

ServerProcess::~ServerProcess() {
  if (pid_ == 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

// Xvfb picks a free display number and writes it to the given descriptor.
PrivateDisplay::PrivateDisplay()
    : server_({"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               "-noreset"}) {
  if (!server_.first_line().empty()) name_ = ":" + server_.first_line();
}

PrivateBus::PrivateBus(const std::filesystem::path& dir, const std::string& extra_config) {
  std::filesystem::create_directories(dir);
  const std::filesystem::path config = dir / "bus.conf";
  {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir.string()
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
        << extra_config << "</busconfig>\n";
  }
  server_ = std::make_unique<ServerProcess>(std::vector<std::string>{
      "dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config.string()});
}

std::vector<std::uint8_t> test_icon_png() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  gdk_pixbuf_fill(pixbuf, 0x2a7fffff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::vector<std::uint8_t> png(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

}  // namespace ov::gtk_test
