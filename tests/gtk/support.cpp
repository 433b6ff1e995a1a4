/*
 * Helpers for the GTK end-to-end tests: a start-up record whose asset table carries the pages'
 * script hashes, main-loop pumping until a condition holds or a bounded deadline passes, scripts
 * run in a web view, and fixtures that start Xvfb, dbus-daemon or xdotool as children. A
 * ServerProcess treats the first line a child writes to standard output as its sign of readiness.
 * ClientHome and RecordingBrowser change this process's environment, so anything started after
 * them inherits it. ActivationTime keeps one process-wide time point: install() must run before
 * advance() or let_input_lapse() mean anything. The loopback HTTP server answers on its own
 * threads and shares only its request list, under a mutex.
 */
#include "tests/gtk/support.h"

#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/gtk/gtk_app.h"
#include "platform/user_activation.h"
#include "tests/bound.h"

namespace ov::gtk_test {

config::AssetTable test_assets();

namespace {

// The text of the first inline script of a page.
std::string first_inline_script(const config::AssetTable& table, std::string_view path) {
  auto content = table.get(path);
  if (!content) return {};
  std::string page(content->begin(), content->end());
  // When "<script>" is missing, start is npos, and a search for the end from npos also gives npos,
  // so the single check below covers both cases.
  auto start = page.find("<script>");
  auto end = page.find("</script>", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  // Worked example: for "<script>a</script>", start is 0 and end is 9; start becomes 8, and the
  // substring (8, 1) is "a".
  start += std::string_view("<script>").size();
  return page.substr(start, end - start);
}

}  // namespace

// The statics build the patched table once, on the first call; every call after that wraps the
// same table in a new StartupContext.
std::shared_ptr<const config::StartupContext> test_context() {
  static const config::AssetTable base = test_assets();
  static std::vector<config::AssetEntry> entries(base.entries().begin(), base.entries().end());
  static const config::CspHash hashes[] = {{config::CspHash::Kind::script, kHashedScriptHash}};
  static const std::string hostile_hash = script_hash(first_inline_script(base, "/hostile.html"));
  static const config::CspHash hostile[] = {{config::CspHash::Kind::script, hostile_hash}};
  // Only /index.html and /hostile.html get hash lists; every other entry keeps the list it had in
  // the generated table.
  static const config::AssetTable table = [] {
    for (auto& entry : entries) {
      if (entry.path == "/index.html") entry.csp_hashes = hashes;
      if (entry.path == "/hostile.html") entry.csp_hashes = hostile;
    }
    return config::AssetTable(entries);
  }();
  return std::make_shared<const config::StartupContext>(config::generated_context(table));
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + test::bound(timeout);
  // The 10 ms tick wakes the blocking iteration below even when no other source fires, so done and
  // the deadline are checked again at least that often.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  // done is checked before the deadline, so a condition that already holds returns true even with
  // a zero timeout.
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
  // The condition itself ends the run at `end`; the result is dropped, since this is a pause and
  // not a wait for a state.
  pump_until([&] { return std::chrono::steady_clock::now() >= end; }, duration);
}

Result<std::string> run_js(shell::App& app, std::string_view label, std::string body,
                           std::chrono::milliseconds timeout) {
  // The answer is held through a shared pointer, so a callback that arrives after a timeout still
  // writes into a live object rather than into this returned frame.
  auto answer = std::make_shared<std::optional<Result<std::string>>>();
  gtk::evaluate_script_for_testing(app, label, std::move(body),
                                   [answer](Result<std::string> r) { *answer = std::move(r); });
  if (!pump_until([&] { return answer->has_value(); }, timeout)) return fail("script timed out");
  return std::move(**answer);
}

std::string script_hash(std::string_view script) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  // A SHA-256 digest is 32 bytes; in Base64 that is 44 characters, ending in one '=', as in
  // kHashedScriptHash.
  guint8 digest[32];
  gsize size = sizeof digest;
  g_checksum_get_digest(sum, digest, &size);
  g_checksum_free(sum);
  gchar* text = g_base64_encode(digest, size);
  std::string hash = "'sha256-" + std::string(text) + "'";
  g_free(text);
  return hash;
}

bool wait_for_page(shell::App& app, std::string_view label) {
  return pump_until(
      [&] {
        auto state =
            run_js(app, label, "return location.protocol === 'ovshell:' && document.readyState",
                   kPollScriptTimeout);
        // run_js yields JSON text, so the string has its quotes; a page of another protocol
        // evaluates to false, which reads "false" and keeps the poll going.
        return state && *state == "\"complete\"";
      },
      std::chrono::seconds(60));
}

ClientHome::ClientHome() {
  char pattern[] = "/tmp/ov-client-home.XXXXXX";
  // When mkdtemp fails, path_ stays empty, the environment is left as it was, and the destructor
  // removes nothing.
  if (::mkdtemp(pattern) == nullptr) return;
  path_ = pattern;
  ::setenv("XDG_DATA_HOME", (path_ / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (path_ / "cache").c_str(), 1);
}

ClientHome::~ClientHome() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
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
  // pid_ is stored before reading, so the destructor ends the child even when it never writes a
  // line.
  pid_ = pid;
  std::string text;
  // A loaded machine (the sanitizer suite beside others) can take seconds to
  // start an interpreter.
  auto deadline = std::chrono::steady_clock::now() + test::bound(std::chrono::seconds(30));
  // Reading stops at the first newline, at end of file or on a read error, or at the bounded
  // deadline; the 100 ms poll lets the deadline be rechecked while the child is silent, and EINTR
  // is retried.
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    ssize_t n = ::read(out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out);
  // Any text after the first newline is dropped.
  if (auto end = text.find('\n'); end != std::string::npos) line_ = text.substr(0, end);
}

// The child was spawned with G_SPAWN_DO_NOT_REAP_CHILD, so this waitpid reaps it; it blocks until
// the child has ended after SIGTERM.
ServerProcess::~ServerProcess() {
  if (pid_ == 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

// Xvfb picks a free display number and writes it to the given descriptor.
PrivateDisplay::PrivateDisplay(const std::string& screen)
    : server_({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}) {
  // Xvfb writes its display number, for example "99", which becomes the name ":99".
  if (!server_.first_line().empty()) name_ = ":" + server_.first_line();
}

PrivateBus::PrivateBus(const std::filesystem::path& dir, const std::string& extra_config) {
  std::filesystem::create_directories(dir);
  // In the configuration, unix:dir= makes the daemon put its socket in `dir`; --print-address=1
  // writes the address as the first line ServerProcess reads. extra_config goes inside busconfig,
  // after the policy.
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

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {
shell::ActivationClock::time_point g_activation_now{};
shell::ActivationClock::time_point activation_now() { return g_activation_now; }
}  // namespace

void ActivationTime::install() {
  // The clock starts from the real time point, then the source is switched, so from here on it
  // moves only through advance().
  g_activation_now = shell::ActivationClock::now();
  shell::ActivationClock::set_source_for_testing(&activation_now);
}

void ActivationTime::advance(std::chrono::nanoseconds step) {
  // duration_cast truncates when the step is finer than the clock's duration.
  g_activation_now += std::chrono::duration_cast<shell::ActivationClock::duration>(step);
}

void ActivationTime::let_input_lapse() { advance(shell::kUserActivation); }

std::vector<std::uint8_t> test_icon_png() {
  // A 32 x 32 RGB image with an alpha channel and 8 bits per sample, filled with a single colour.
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

bool click_at(int x, int y) {
  std::string at_x = std::to_string(x), at_y = std::to_string(y);
  const char* argv[] = {"xdotool",    "mousemove", "--sync", at_x.c_str(),
                        at_y.c_str(), "click",     "1",      nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, &error)) {
    g_clear_error(&error);
    return false;
  }
  // wait_for_child pumps the loop meanwhile, so the test's own windows can handle the click that
  // --sync waits on.
  const std::optional<int> status = wait_for_child(pid, std::chrono::seconds(30));
  // True only for a wait status of 0, that is a normal exit with code 0.
  return status && *status == 0;
}

std::optional<int> wait_for_child(int pid, std::chrono::milliseconds timeout) {
  struct Seen {
    std::optional<int> status;
  } seen;
  const guint source = g_child_watch_add(
      pid, [](GPid, gint s, gpointer out) { static_cast<Seen*>(out)->status = s; }, &seen);
  if (pump_until([&] { return seen.status.has_value(); }, timeout)) {
    g_spawn_close_pid(pid);
    return seen.status;
  }
  // Not left to write into this frame later.
  g_source_remove(source);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  g_spawn_close_pid(pid);
  return std::nullopt;
}

RecordingBrowser::RecordingBrowser() {
  char pattern[] = "/tmp/ov-recording-browser.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  const auto script = dir_ / "xdg-open";
  {
    std::ofstream out(script);
    // The script appends its first argument, one per line, to opened.log; the log's path is
    // single-quoted inside the script.
    out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir_ / "opened.log").string() << "'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  // When PATH is unset, a fallback of /usr/bin:/bin follows the recording folder.
  std::string value = dir_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  ::setenv("PATH", value.c_str(), 1);
}

RecordingBrowser::~RecordingBrowser() {
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> RecordingBrowser::opened() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_ / "opened.log");
  // Before the first hand-over the log does not exist yet, and the result is empty.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

LoopbackHttpServer::LoopbackHttpServer(std::uint16_t port, std::string page)
    : page_(std::move(page)) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_addr = in6addr_loopback;
  const std::pair<const sockaddr*, socklen_t> addresses[] = {
      {reinterpret_cast<const sockaddr*>(&v4), sizeof v4},
      {reinterpret_cast<const sockaddr*>(&v6), sizeof v6}};
  for (const auto& [address, length] : addresses) {
    int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address->sa_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, address, length) != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      continue;
    }
    fds_.push_back(fd);
  }
  // Threads start only after fds_ is complete, so no thread reads the vector while it still grows.
  for (int fd : fds_) threads_.emplace_back([this, fd] { serve(fd); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // shutdown makes a blocked accept4 fail, which ends serve(); the descriptors are closed only
  // after the join, so no number is reused while a thread still uses it.
  for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  for (auto& t : threads_) t.join();
  for (int fd : fds_) ::close(fd);
}

void LoopbackHttpServer::serve(int fd) {
  for (;;) {
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;  // shut down
    std::string head;
    char buffer[4096];
    // The head is read until its blank line, 64 KiB, or 5 s without data; a body is not read, and
    // only the request line is kept.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    if (auto end = head.find("\r\n"); end != std::string::npos) {
      std::lock_guard lock(mutex_);
      requests_.push_back(head.substr(0, end));
    }
    // Every connection gets the same page and is closed after one answer.
    std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Access-Control-Allow-Origin: *\r\nConnection: close\r\n"
        "Content-Length: " +
        std::to_string(page_.size()) + "\r\n\r\n" + page_;
    (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(client);
  }
}

std::vector<std::string> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so the caller can read it while the server threads keep
  // appending.
  return requests_;
}

}  // namespace ov::gtk_test
