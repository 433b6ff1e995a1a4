// Start-up benchmark: the real client (orvella-desktop) against WebKitGTK's
// own MiniBrowser on the same page and the same display, under X (Xvfb is
// started when DISPLAY is unset; run it inside scripts/test-env.sh for the
// session bus and keyring, inside `unshare -n`).
//
// Each program is started in two states of its data folders (XDG data,
// config and cache homes), the same for both programs:
//   first start  a fresh, empty home for every run;
//   restart      one home per program, used by an unmeasured start first and
//                then by every measured run (profile and caches as a user's
//                second start finds them).
// GStreamer's plugin registry is not part of either state: on a user's
// machine it is shared by every GStreamer program and normally present, so
// both programs get one ready-made registry (GST_REGISTRY), built by an
// unmeasured start before the runs. (Each fresh cache home would otherwise
// have MiniBrowser, which initialises GStreamer in its own process, rebuild
// it on every first start.)
// The runs come in pairs, one start of each program, and the order within a
// pair alternates, so neither program always follows the other. For each
// run: the time from exec to the main page's DOMContentLoaded, and 5 s after
// exec the summed RSS and PSS (/proc/<pid>/smaps_rollup) of the program's
// process tree (the program, WebKit's network process and its web
// processes), also per process kind, and the private part of it (pages no
// other process maps at that moment: like PSS, it falls when other programs
// running beside the bench map the same libraries). Both programs report
// DOMContentLoaded the same way: the page logs a line on its console at the
// event, both web views write their pages' console to the standard error
// stream (the client's OVSHELL_CONSOLE, MiniBrowser's setting of the same
// name), and the bench takes the time when it reads the line. The client's
// line comes from its start-up trace (OVSHELL_STARTUP_TRACE, which also
// gives the shell's own stages); MiniBrowser loads the same page (the
// client's /index.html) from a loopback HTTP server of this program, with
// one line added that logs at the event. Before the next run every process
// of the previous tree has ended. The last lines sum both states up.
//
// Then the invoke round trip of a no-op command (ov_bench_invoke_client,
// one window of the GTK shell): median and p99 over single calls, timed by
// the native clock between consecutive calls, and the page's own count; and
// what a card's first show costs now that its web view is made then: from
// `show` to the window on screen with its page loaded.
//
//   ov_bench_startup [--runs N] [--client PATH] [--minibrowser PATH]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "config/asset_table.h"

namespace fs = std::filesystem;

namespace {

std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// ---- The loopback page server for MiniBrowser --------------------------------

class PageServer {
 public:
  explicit PageServer(std::string page) : page_(std::move(page)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      std::string response;
      if (request.rfind("GET /index.html", 0) == 0 || request.rfind("GET / ", 0) == 0) {
        response =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
            std::to_string(page_.size()) + "\r\n\r\n" + page_;
      } else {
        response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      }
      ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string page_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// ---- Processes -----------------------------------------------------------------

struct Child {
  pid_t pid = 0;
  int stderr_fd = -1;
};

Child start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    ::dup2(pipefd[1], 2);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  ::close(pipefd[1]);
  ::fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
  return {pid, pipefd[0]};
}

// Every process whose ancestry leads to `root`, `root` included.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> tree;
  for (const auto& [pid, ppid] : parent) {
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        tree.push_back(pid);
        break;
      }
    }
  }
  return tree;
}

// Memory of one process tree, in MB, in total and per process kind. PSS
// shares each page among every process that maps it, other programs of the
// machine included (another WebKit program running beside the bench lowers
// both programs' PSS). The private part counts the pages no other process
// maps at that moment, so it depends on what else runs as well: a page of
// a shared library is private only while no other program maps it. Both
// figures compare the two programs fairly only when nothing else of
// WebKit's runs beside the bench.
struct Memory {
  enum Kind { ui, web, network, other, kinds };
  double rss[kinds] = {};
  double pss[kinds] = {};
  double uss[kinds] = {};
  int processes = 0;
  static double sum(const double (&v)[kinds]) { return v[ui] + v[web] + v[network] + v[other]; }
  double total_rss() const { return sum(rss); }
  double total_pss() const { return sum(pss); }
  double total_uss() const { return sum(uss); }
};

Memory::Kind kind_of(pid_t pid, pid_t root) {
  if (pid == root) return Memory::ui;
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string comm;
  std::getline(in, comm);
  if (comm.rfind("WebKitWebProces", 0) == 0) return Memory::web;
  if (comm.rfind("WebKitNetworkPr", 0) == 0) return Memory::network;
  return Memory::other;
}

Memory measure(pid_t root) {
  Memory m;
  for (pid_t pid : process_tree(root)) {
    Memory::Kind kind = kind_of(pid, root);
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long kb = 0;
    std::string unit;
    while (in >> key) {
      double* into = key == "Rss:"             ? m.rss
                     : key == "Pss:"           ? m.pss
                     : key == "Private_Clean:" ? m.uss
                     : key == "Private_Dirty:" ? m.uss
                                               : nullptr;
      if (into != nullptr) {
        in >> kb >> unit;
        into[kind] += kb / 1024.0;
      } else {
        std::string line;
        std::getline(in, line);
      }
    }
    ++m.processes;
  }
  return m;
}

// Ends the tree and waits until every process of it is gone, so the next
// run neither shares its pages nor competes with it.
void stop(pid_t root) {
  auto tree = process_tree(root);
  ::kill(root, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    int status = 0;
    if (::waitpid(root, &status, WNOHANG) == root) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(root, SIGKILL);
  ::waitpid(root, nullptr, 0);
  for (pid_t pid : tree) {
    if (pid != root) ::kill(pid, SIGKILL);
  }
  for (pid_t pid : tree) {
    for (int i = 0; i < 250 && fs::exists("/proc/" + std::to_string(pid) + "/exe"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

struct Sample {
  double dcl_ms = -1;
  Memory memory;
  // The client's start-up trace: "<who> <what>" and its time after exec, ms.
  std::vector<std::pair<std::string, double>> stages;
};

// The lines "ovshell-trace: <who> <what> <ns>" of `text`.
std::vector<std::pair<std::string, double>> trace_stages(const std::string& text,
                                                         std::uint64_t t0) {
  std::vector<std::pair<std::string, double>> stages;
  std::istringstream in(text);
  std::string line;
  const std::string prefix = "ovshell-trace: ";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    auto last = line.rfind(' ');
    if (last == std::string::npos || last < prefix.size()) continue;
    std::uint64_t ns = std::strtoull(line.c_str() + last + 1, nullptr, 10);
    stages.emplace_back(line.substr(prefix.size(), last - prefix.size()),
                        (static_cast<double>(ns) - static_cast<double>(t0)) / 1e6);
  }
  return stages;
}

// Reads the child's standard error until `done` sees what it waits for.
std::string drain(int fd, std::string& buffer) {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return buffer;
}

std::map<std::string, std::string> private_env(const fs::path& home) {
  for (const char* sub : {"data", "config", "cache", "run"}) fs::create_directories(home / sub);
  fs::permissions(home / "run", fs::perms::owner_all);
  return {{"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"XDG_RUNTIME_DIR", (home / "run").string()}};
}

// Measures the memory 5 s after `t0` (the exec) and ends the process tree.
void finish(const Child& child, std::uint64_t t0, Sample& s) {
  std::this_thread::sleep_until(std::chrono::steady_clock::time_point() +
                                std::chrono::nanoseconds(t0 + 5000000000ull));
  s.memory = measure(child.pid);
  stop(child.pid);
  ::close(child.stderr_fd);
}

// What both pages log on their console at DOMContentLoaded.
constexpr std::string_view kClientDclLine = "CONSOLE INFO ovshell-trace: dom-content-loaded";
constexpr std::string_view kBrowserDclLine = "CONSOLE INFO ov-bench: dom-content-loaded";

// Reads the child's standard error until `line` shows up (or 30 s pass):
// the time of the read, after `t0`, in ms; -1 when it never came.
double wait_for_line(const Child& child, std::uint64_t t0, std::string_view line,
                     std::string& err) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{child.stderr_fd, POLLIN, 0};
    ::poll(&p, 1, 50);
    drain(child.stderr_fd, err);
    if (err.find(line) != std::string::npos) return static_cast<double>(now_ns() - t0) / 1e6;
  }
  return -1;
}

Sample run_client(const std::string& client, const fs::path& home,
                  const std::map<std::string, std::string>& shared) {
  auto env = private_env(home);
  env.insert(shared.begin(), shared.end());
  env["OVSHELL_STARTUP_TRACE"] = "1";
  env["OVSHELL_CONSOLE"] = "1";
  Sample s;
  std::uint64_t t0 = now_ns();
  Child child = start({client}, env);
  std::string err;
  s.dcl_ms = wait_for_line(child, t0, kClientDclLine, err);
  if (s.dcl_ms < 0) {
    std::fprintf(stderr, "client gave no DOMContentLoaded; its output:\n%s\n", err.c_str());
  } else {
    // The shell's own stages, up to its side of DOMContentLoaded.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (err.find("ovshell-trace: main dom-content-loaded ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{child.stderr_fd, POLLIN, 0};
      ::poll(&p, 1, 20);
      drain(child.stderr_fd, err);
    }
    s.stages = trace_stages(err, t0);
  }
  finish(child, t0, s);
  return s;
}

Sample run_minibrowser(const std::string& browser, PageServer& server, const fs::path& home,
                       const std::map<std::string, std::string>& shared) {
  auto env = private_env(home);
  env.insert(shared.begin(), shared.end());
  Sample s;
  std::uint64_t t0 = now_ns();
  Child child = start({browser, "--enable-write-console-messages-to-stdout=true",
                       "http://127.0.0.1:" + std::to_string(server.port()) + "/index.html"},
                      env);
  std::string err;
  s.dcl_ms = wait_for_line(child, t0, kBrowserDclLine, err);
  if (s.dcl_ms < 0)
    std::fprintf(stderr, "MiniBrowser gave no DOMContentLoaded; its output:\n%s\n", err.c_str());
  finish(child, t0, s);
  return s;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <class Field>
double median_of(const std::vector<Sample>& samples, Field field) {
  std::vector<double> x;
  for (const auto& s : samples) {
    double v = field(s);
    if (v >= 0) x.push_back(v);
  }
  return median(x);
}

void report(const char* name, const std::vector<Sample>& samples) {
  std::vector<double> dcl;
  for (const auto& s : samples) {
    if (s.dcl_ms >= 0) dcl.push_back(s.dcl_ms);
  }
  std::printf(
      "  %-12s DOMContentLoaded median %7.1f ms (min %7.1f, max %7.1f, %zu/%zu runs) | "
      "RSS %6.1f MB | PSS %6.1f MB | private %6.1f MB | %d processes\n",
      name, median(dcl), dcl.empty() ? 0 : *std::min_element(dcl.begin(), dcl.end()),
      dcl.empty() ? 0 : *std::max_element(dcl.begin(), dcl.end()), dcl.size(), samples.size(),
      median_of(samples, [](const Sample& s) { return s.memory.total_rss(); }),
      median_of(samples, [](const Sample& s) { return s.memory.total_pss(); }),
      median_of(samples, [](const Sample& s) { return s.memory.total_uss(); }),
      samples.empty() ? 0 : samples.back().memory.processes);
  static const char* const names[] = {"UI", "web", "network", "other"};
  std::printf("  %-12s RSS/PSS/private medians by process:", "");
  for (int k = 0; k < Memory::kinds; ++k) {
    std::printf(" %s %.1f/%.1f/%.1f MB", names[k],
                median_of(samples, [k](const Sample& s) { return s.memory.rss[k]; }),
                median_of(samples, [k](const Sample& s) { return s.memory.pss[k]; }),
                median_of(samples, [k](const Sample& s) { return s.memory.uss[k]; }));
  }
  std::printf("\n");
}

// The medians of the client's start-up stages, in the order of the first run.
void report_stages(const std::vector<Sample>& samples) {
  if (samples.empty()) return;
  std::printf("  %-12s start-up stages after exec (medians):", "client");
  for (const auto& [name, first] : samples.front().stages) {
    (void)first;
    std::vector<double> at;
    for (const auto& s : samples) {
      for (const auto& [n, ms] : s.stages) {
        if (n == name) {
          at.push_back(ms);
          break;
        }
      }
    }
    std::printf(" %s %.0f ms;", name.c_str(), median(at));
  }
  std::printf("\n");
}

// The targets the ratios are held to. A ratio meets its target when, as
// printed (three decimals), it is at most the target.
constexpr double kDclTarget = 1.00;
constexpr double kPssTarget = 1.03;

const char* verdict(double ratio, double target) {
  return std::lround(ratio * 1000) <= std::lround(target * 1000) ? "met" : "missed";
}

// One state's comparison, also kept for the closing summary.
struct Comparison {
  double dcl = 0, rss = 0, pss = 0, uss = 0;
  std::string pairs;  // "dcl/pss" per pair, "; " between
};

Comparison compare(const std::vector<Sample>& ours, const std::vector<Sample>& theirs) {
  auto ratio = [&](auto field) { return median_of(ours, field) / median_of(theirs, field); };
  Comparison c;
  c.dcl = ratio([](const Sample& s) { return s.dcl_ms; });
  c.rss = ratio([](const Sample& s) { return s.memory.total_rss(); });
  c.pss = ratio([](const Sample& s) { return s.memory.total_pss(); });
  c.uss = ratio([](const Sample& s) { return s.memory.total_uss(); });
  std::printf(
      "  ratio client/MiniBrowser: DOMContentLoaded %.3fx (target <= %.2fx: %s), RSS %.3fx, PSS "
      "%.3fx (target <= %.2fx: %s), private %.3fx\n",
      c.dcl, kDclTarget, verdict(c.dcl, kDclTarget), c.rss, c.pss, kPssTarget,
      verdict(c.pss, kPssTarget), c.uss);
  for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
    char pair[32];
    if (ours[i].dcl_ms < 0 || theirs[i].dcl_ms < 0) {
      std::snprintf(pair, sizeof pair, "-");
    } else {
      std::snprintf(pair, sizeof pair, "%.3f/%.3f", ours[i].dcl_ms / theirs[i].dcl_ms,
                    ours[i].memory.total_pss() / theirs[i].memory.total_pss());
    }
    if (!c.pairs.empty()) c.pairs += "; ";
    c.pairs += pair;
  }
  std::printf("  per pair, DOMContentLoaded and PSS ratios: %s\n", c.pairs.c_str());
  return c;
}

// The figures of a whole run in a few lines, to be pasted as they stand.
void print_summary(int runs, const std::string& load_start, const std::string& load_end,
                   const Comparison& first, const Comparison& restart) {
  std::printf("summary (%d pairs per state, load average %s at start, %s at the end):\n", runs,
              load_start.c_str(), load_end.c_str());
  for (const auto& [name, c] : {std::pair{"first start", &first}, std::pair{"restart", &restart}}) {
    std::printf(
        "  %-11s DOMContentLoaded %.3fx (target <= %.2fx: %s), PSS %.3fx (target <= %.2fx: %s), "
        "private %.3fx, RSS %.3fx MiniBrowser; per pair DCL/PSS: %s\n",
        name, c->dcl, kDclTarget, verdict(c->dcl, kDclTarget), c->pss, kPssTarget,
        verdict(c->pss, kPssTarget), c->uss, c->rss, c->pairs.c_str());
  }
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

pid_t start_xvfb() {
  for (int display = 140; display < 200; ++display) {
    if (fs::exists("/tmp/.X11-unix/X" + std::to_string(display))) continue;
    pid_t pid = ::fork();
    if (pid == 0) {
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      std::string name = ":" + std::to_string(display);
      ::execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               nullptr);
      _exit(127);
    }
    for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(display)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    return pid;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  std::string client = OV_BENCH_CLIENT;
  std::string invoke_client = OV_BENCH_INVOKE_CLIENT;
  std::string browser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--client") client = argv[i + 1];
    if (flag == "--minibrowser") browser = argv[i + 1];
  }
  pid_t xvfb = std::getenv("DISPLAY") == nullptr ? start_xvfb() : 0;
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("GDK_BACKEND", "x11", 1);

  // The page the client shows in its main window, served to MiniBrowser
  // with one line that reports DOMContentLoaded.
  auto page = ov::config::embedded_assets().get("/index.html");
  std::string html =
      page ? std::string(page->begin(), page->end()) : "<!doctype html><title>page</title>";
  std::string ping =
      "<script>document.addEventListener('DOMContentLoaded',function(){"
      "console.info('ov-bench: dom-content-loaded')});</script>";
  auto head = html.find("</head>");
  html.insert(head != std::string::npos ? head : 0, ping);
  PageServer server(html);

  char pattern[] = "/tmp/ov-bench-startup.XXXXXX";
  fs::path base = mkdtemp(pattern);
  const std::string load_start = load_average();
  std::printf("runs: %d per state, client: %s, MiniBrowser: %s\nload average at start: %s\n", runs,
              client.c_str(), browser.c_str(), load_start.c_str());

  // One GStreamer registry for both programs, made by a start that is not
  // counted.
  const std::map<std::string, std::string> shared = {
      {"GST_REGISTRY", (base / "gstreamer-registry.bin").string()}};
  (void)run_minibrowser(browser, server, base / "registry", shared);
  std::printf("GStreamer registry made beforehand: %s\n",
              fs::exists(base / "gstreamer-registry.bin") ? "yes" : "NO");

  // First start: fresh homes.
  std::vector<Sample> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    const std::string n = std::to_string(i);
    ov::bench::run_pair(
        i,
        [&] {
          ours.push_back(run_client(client, base / ("fresh-client-" + n), shared));
          return true;
        },
        [&] {
          theirs.push_back(run_minibrowser(browser, server, base / ("fresh-browser-" + n), shared));
          return true;
        });
  }
  std::printf("first start (empty data folders):\n");
  report("client", ours);
  report_stages(ours);
  report("MiniBrowser", theirs);
  const Comparison first = compare(ours, theirs);

  // Restart: one home each, prepared by a start that is not counted.
  (void)run_client(client, base / "client", shared);
  (void)run_minibrowser(browser, server, base / "browser", shared);
  ours.clear();
  theirs.clear();
  for (int i = 0; i < runs; ++i) {
    ov::bench::run_pair(
        i,
        [&] {
          ours.push_back(run_client(client, base / "client", shared));
          return true;
        },
        [&] {
          theirs.push_back(run_minibrowser(browser, server, base / "browser", shared));
          return true;
        });
  }
  std::printf("restart (data folders of an earlier start):\n");
  report("client", ours);
  report_stages(ours);
  report("MiniBrowser", theirs);
  const Comparison restart = compare(ours, theirs);
  std::fflush(stdout);

  // Invoke round trip.
  auto env = private_env(base / "invoke");
  Child child = start({invoke_client}, env);
  std::string err;
  int status = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{child.stderr_fd, POLLIN, 0};
    ::poll(&p, 1, 100);
    drain(child.stderr_fd, err);
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) break;
  }
  if (status == -1) stop(child.pid);
  drain(child.stderr_fd, err);
  ::close(child.stderr_fd);
  auto at = err.find("ovshell-bench: invoke ");
  double median_ms = 0, p99_ms = 0, batch_ms = 0;
  unsigned long samples = 0;
  if (at != std::string::npos &&
      std::sscanf(err.c_str() + at, "ovshell-bench: invoke %lf %lf %lf %lu", &median_ms, &p99_ms,
                  &batch_ms, &samples) == 4) {
    std::printf(
        "invoke round trip (no-op command, calls one after the other, %lu timed by the native "
        "clock): median %.3f ms, p99 %.3f ms; the page's own count (mean of 10 calls, median of "
        "400): %.3f ms\n",
        samples, median_ms, p99_ms, batch_ms);
  } else {
    std::printf("invoke round trip: no result; client output:\n%s\n", err.c_str());
  }
  at = err.find("ovshell-bench: first-show ");
  double first_show_ms = 0, show_median_ms = 0;
  if (at != std::string::npos &&
      std::sscanf(err.c_str() + at, "ovshell-bench: first-show %lf %lf %lu", &first_show_ms,
                  &show_median_ms, &samples) == 3) {
    std::printf(
        "card first show (web view made on show, show to on screen with the page loaded, %lu "
        "windows): first %.1f ms, median %.1f ms\n",
        samples, first_show_ms, show_median_ms);
  } else {
    std::printf("card first show: no result\n");
  }
  const std::string load_end = load_average();
  std::printf("load average at the end: %s\n", load_end.c_str());
  print_summary(runs, load_start, load_end, first, restart);
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(base, ec);
  if (xvfb != 0) {
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
  }
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
