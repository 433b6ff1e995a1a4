// Soak benchmark: the real client (orvella-desktop, built with this folder's
// front end as its web bundle, bench/soak/frontend) driven through its page
// API for a set time by a mixed loop at set rates, while this program
// samples the client from outside. Run it inside scripts/test-env.sh (session
// bus, gnome-keyring, Xvfb) and inside `unshare -n` (TDLib and the page's
// requests stay on loopback):
//
//   ov_bench_soak [--client PATH] [--minutes N] [--vault-lanes N]
//                 [--lanes LIST] [--heaptrack] [--stalls] [--out DIR]
//
// --lanes: the comma-separated lanes of the mixed loop that run (default
// all: ping,vault,cards,voice,tdlib,links), so that what one kind of work
// costs over time can be read apart.
//
// First, once the page has started and the main loop has settled (the
// heartbeat quiet for a few seconds), the page runs the process's first
// voice commands alone: voice_transcription_status, then a first clip
// through the bridge's transcription client; each is timed, with the main
// loop's longest gap meanwhile, and so is start-up's longest gap.
//
// Then the mixed loop (the page's lanes, frontend/soak.js): a no-op command
// (app_version) after another, each timed (p50/p99 of the round trip from
// the page's promise to its answer); N vault lanes of claim, write, read,
// remove, read, release (2 rounds a second each); message cards (8 a
// second) and call cards (2 a second, dismissed after 0.3 s); one voice clip
// every 4 s through the bridge's transcription client; a TDLib client every 12 s
// (real TDLib: create, getAuthorizationState and its answer, close). This
// program hands a deep link to a second start of the client every 0.4 s.
//
// What is measured, every 10 s: RSS and PSS of the UI process and of its
// web and network processes (/proc/<pid>/smaps_rollup), the UI process's
// open file descriptors and threads, and the main loop's longest gap. The
// gap comes from a heartbeat preloaded into the client (heartbeat.cpp, a
// 5 ms timeout source of its GTK loop): the page's round trip alone would
// mix the loop's stalls with the web process's and the page's own work, and
// the client needs no switch of its own for it. With --heaptrack the client
// runs under heaptrack (its record lands in the output folder). With
// --stalls the heartbeat also samples the main thread's stack while the
// loop stands (stalls.log in the output folder; see heartbeat.cpp).
//
// The output: one line a minute, then a summary with the load of the
// machine (uptime) at the start and the end, every gap over 50 ms with what
// the main thread did meanwhile (ran, waited for a CPU, faulted: the
// heartbeat's figures) and what the machine took from the client's CPUs
// (MachineWatch below), and the same figures as CSV in the output folder
// (samples.csv, ping.csv).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::int64_t mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double load1() {
  std::ifstream in("/proc/loadavg");
  double a = 0;
  in >> a;
  return a;
}

std::string machine_load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return "load average " + a + " " + b + " " + c + " (" +
         std::to_string(std::thread::hardware_concurrency()) + " CPUs)";
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(v.size() - 1, at)];
}

// ---- Options ----------------------------------------------------------------

struct Options {
  fs::path client = OV_SOAK_CLIENT;
  fs::path heartbeat = OV_SOAK_HEARTBEAT;
  double minutes = 10;
  int vault_lanes = 4;
  bool heaptrack = false;
  bool stalls = false;
  std::vector<std::string> lanes = {"ping", "vault", "cards", "voice", "tdlib", "links"};
  fs::path out;

  bool runs(const std::string& lane) const {
    return std::find(lanes.begin(), lanes.end(), lane) != lanes.end();
  }
};

const std::vector<std::string> kLaneNames = {"ping", "vault", "cards", "voice", "tdlib", "links"};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--client") {
      if (const char* v = value())
        o.client = v;
      else
        return std::nullopt;
    } else if (a == "--minutes") {
      if (const char* v = value())
        o.minutes = std::atof(v);
      else
        return std::nullopt;
    } else if (a == "--vault-lanes") {
      if (const char* v = value())
        o.vault_lanes = std::atoi(v);
      else
        return std::nullopt;
    } else if (a == "--lanes") {
      const char* v = value();
      if (v == nullptr) return std::nullopt;
      o.lanes.clear();
      std::stringstream list(v);
      for (std::string lane; std::getline(list, lane, ',');) {
        if (std::find(kLaneNames.begin(), kLaneNames.end(), lane) == kLaneNames.end())
          return std::nullopt;
        o.lanes.push_back(lane);
      }
    } else if (a == "--heaptrack") {
      o.heaptrack = true;
    } else if (a == "--stalls") {
      o.stalls = true;
    } else if (a == "--out") {
      if (const char* v = value())
        o.out = v;
      else
        return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (o.minutes <= 0 || o.vault_lanes < 0) return std::nullopt;
  return o;
}

// ---- The control server ---------------------------------------------------------

// What the page reports (POST /report), with the time it arrived.
struct Report {
  std::int64_t at_ns;
  json body;
};

// The page's server origin: hands out the plan and takes the reports. Every
// answer allows any origin (the page is ovshell://localhost).
class ControlServer {
 public:
  ControlServer(json plan, const fs::path& log) : plan_(std::move(plan)), log_(log) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 64) != 0) {
      std::perror("control server");
      std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ControlServer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

  // Lets the page's GET /settled answer (it waits until then).
  void settle() {
    {
      std::lock_guard lock(mutex_);
      settled_ = true;
    }
    changed_.notify_all();
  }

  // The arrival time of the mark `what`, if it has come.
  std::optional<std::int64_t> mark_at(const std::string& what) {
    std::lock_guard lock(mutex_);
    for (const auto* list : {&seen_, &reports_}) {
      for (const auto& r : *list) {
        if (r.body.value("kind", "") == "mark" && r.body.value("what", "") == what) return r.at_ns;
      }
    }
    return std::nullopt;
  }

  // Waits until a report of `kind` (a mark: of `what`) has come, or `until`.
  bool wait_for(const std::string& kind, std::chrono::steady_clock::time_point until,
                const std::string& what = {}) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, until, [&] {
      for (const auto& r : reports_) {
        if (r.body.value("kind", "") == kind && (what.empty() || r.body.value("what", "") == what))
          return true;
      }
      return false;
    });
  }
  std::vector<Report> take() {
    std::lock_guard lock(mutex_);
    std::vector<Report> out;
    out.swap(reports_);
    seen_.insert(seen_.end(), out.begin(), out.end());
    return out;
  }
  std::vector<Report> all() {
    take();
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stop_) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::thread([this, client] { handle(client); }).detach();
    }
  }

  static bool read_request(int fd, std::string& head, std::string& body) {
    std::string data;
    char buffer[65536];
    std::size_t header_end = std::string::npos;
    std::size_t length = 0;
    for (;;) {
      if (header_end != std::string::npos && data.size() >= header_end + 4 + length) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return false;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
      if (header_end == std::string::npos) {
        header_end = data.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          std::string lower = data.substr(0, header_end);
          std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
          const auto at = lower.find("content-length:");
          if (at != std::string::npos) length = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
        }
      }
    }
    head = data.substr(0, header_end);
    body = data.substr(header_end + 4, length);
    return true;
  }

  void handle(int fd) {
    std::string head, body;
    if (read_request(fd, head, body)) {
      std::istringstream line(head);
      std::string method, target;
      line >> method >> target;
      {
        std::lock_guard lock(mutex_);
        log_ << method << " " << target << " " << body.size() << "\n";
        log_.flush();
      }
      std::string status = "200 OK";
      std::string answer;
      if (method == "OPTIONS") {
        status = "204 No Content";
      } else if (method == "GET" && target == "/plan") {
        answer = plan_.dump();
      } else if (method == "GET" && target == "/settled") {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return settled_ || stop_; });
        answer = "{}";
      } else if (method == "POST" && target == "/report") {
        Report r{mono_ns(), json::parse(body, nullptr, /*allow_exceptions=*/false)};
        {
          std::lock_guard lock(mutex_);
          reports_.push_back(std::move(r));
        }
        changed_.notify_all();
        answer = "{}";
      } else {
        status = "404 Not Found";
      }
      const std::string response =
          "HTTP/1.1 " + status +
          "\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: *\r\n"
          "Access-Control-Allow-Methods: GET, POST\r\nContent-Type: application/json\r\n"
          "Content-Length: " +
          std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
      (void)::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
  }

  json plan_;
  std::ofstream log_;  // every request line; guarded by mutex_
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
  std::vector<Report> seen_;
  bool settled_ = false;
};

// ---- Processes -------------------------------------------------------------------

pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const fs::path& output) {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!env.count(entry.substr(0, entry.find('=')))) envs.push_back(entry);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Every process below `root` (by the kernel's children lists), `root` first.
std::vector<pid_t> descendants(pid_t root) {
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const fs::path tasks = "/proc/" + std::to_string(out[i]) + "/task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      std::ifstream in(task.path() / "children");
      pid_t child = 0;
      while (in >> child) out.push_back(child);
    }
  }
  return out;
}

std::string comm_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string comm;
  std::getline(in, comm);
  return comm;
}

// RSS and PSS of one process, MB.
std::pair<double, double> rss_pss(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key, unit;
  double rss = 0, pss = 0;
  long kb = 0;
  while (in >> key) {
    if (key == "Rss:" || key == "Pss:") {
      in >> kb >> unit;
      (key == "Rss:" ? rss : pss) = static_cast<double>(kb) / 1024.0;
    } else {
      std::string rest;
      std::getline(in, rest);
    }
  }
  return {rss, pss};
}

long count_entries(const fs::path& dir) {
  std::error_code ec;
  long n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

// The client's process: the one whose heartbeat announced itself (under
// heaptrack the client is not the spawned process itself), else `spawned`.
pid_t client_pid(pid_t spawned) {
  for (pid_t pid : descendants(spawned)) {
    if (comm_of(pid) == "orvella-desktop") return pid;
  }
  return spawned;
}

void stop_tree(pid_t root) {
  const auto tree = descendants(root);
  for (pid_t pid : tree) ::kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(root, nullptr, WNOHANG) == root) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (pid_t pid : tree) ::kill(pid, SIGKILL);
  ::waitpid(root, nullptr, 0);
}

// ---- Time the machine did not run ---------------------------------------------

// What the machine took from the CPUs this program (and so the client) may
// run on, for the summary to set beside every main-loop gap over 50 ms:
// - steal time from /proc/stat, read every 20 ms (its unit: 10 ms): on a
//   virtual machine, time in which the host ran something else on a CPU;
// - a canary on each of those CPUs, pinned there: a thread that sleeps 1 ms
//   at a time, allocates nothing and notes every wake-up more than 20 ms
//   late. A sleeping thread is woken within a few milliseconds whatever
//   else runs on its CPU, so a wake-up hundreds of milliseconds late means
//   the CPU itself did not run (a virtual CPU the host held, say on a page
//   of guest memory it had not yet mapped), which is not the client's doing.
class MachineWatch {
 public:
  MachineWatch() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus_.push_back(cpu);
    }
    threads_.emplace_back([this] {
      while (!stop_) {
        record_steal();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    for (int cpu : cpus_) threads_.emplace_back([this, cpu] { canary(cpu); });
  }
  ~MachineWatch() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  // The most steal, ms, of one of the CPUs over [from, to] (ns).
  double steal_ms(std::int64_t from, std::int64_t to) {
    std::lock_guard lock(mutex_);
    const Reading* before = nullptr;
    const Reading* after = nullptr;
    for (const auto& r : readings_) {
      if (r.at <= from) before = &r;
      if (r.at >= to) {
        after = &r;
        break;
      }
    }
    if (before == nullptr || after == nullptr) return 0;
    long long most = 0;
    for (std::size_t i = 0; i < before->steal.size() && i < after->steal.size(); ++i)
      most = std::max(most, after->steal[i] - before->steal[i]);
    return static_cast<double>(most) * 10.0;
  }
  // The longest time, ms, a canary was held that overlaps [from, to] (ns).
  double held_ms(std::int64_t from, std::int64_t to) {
    std::lock_guard lock(mutex_);
    std::int64_t most = 0;
    for (const auto& [end, late] : held_)
      if (end >= from && end - late <= to) most = std::max(most, late);
    return static_cast<double>(most) / 1e6;
  }
  // Every time a canary was held over `ms`, as (end ns, ns).
  std::vector<std::pair<std::int64_t, std::int64_t>> held_over(double ms) {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& h : held_)
      if (static_cast<double>(h.second) / 1e6 > ms) out.push_back(h);
    return out;
  }

 private:
  struct Reading {
    std::int64_t at;
    std::vector<long long> steal;  // per CPU of cpus_, in 10 ms
  };
  void record_steal() {
    std::ifstream in("/proc/stat");
    std::map<int, long long> by_cpu;
    for (std::string line; std::getline(in, line);) {
      int cpu = -1;
      long long f[8] = {};
      if (std::sscanf(line.c_str(), "cpu%d %lld %lld %lld %lld %lld %lld %lld %lld", &cpu, &f[0],
                      &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]) == 9)
        by_cpu[cpu] = f[7];
    }
    Reading r{mono_ns(), {}};
    for (int cpu : cpus_) r.steal.push_back(by_cpu.count(cpu) ? by_cpu[cpu] : 0);
    std::lock_guard lock(mutex_);
    readings_.push_back(std::move(r));
  }
  void canary(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    constexpr std::int64_t kSleep = 1'000'000;
    constexpr std::int64_t kLate = 20'000'000;
    std::vector<std::pair<std::int64_t, std::int64_t>> mine;
    mine.reserve(4096);  // noted without allocating while it watches
    while (!stop_) {
      const std::int64_t before = mono_ns();
      const timespec pause{0, kSleep};
      nanosleep(&pause, nullptr);
      const std::int64_t after = mono_ns();
      if (after - before - kSleep > kLate && mine.size() < mine.capacity())
        mine.emplace_back(after, after - before - kSleep);
      if (mine.size() >= 64 || (stop_ && !mine.empty())) {
        std::lock_guard lock(mutex_);
        held_.insert(held_.end(), mine.begin(), mine.end());
        mine.clear();
      }
    }
    std::lock_guard lock(mutex_);
    held_.insert(held_.end(), mine.begin(), mine.end());
  }
  std::vector<int> cpus_;
  std::mutex mutex_;
  std::vector<Reading> readings_;
  std::vector<std::pair<std::int64_t, std::int64_t>> held_;  // end ns, ns late
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// ---- Samples -------------------------------------------------------------------

struct Sample {
  double minute = 0;
  double ui_rss = 0, ui_pss = 0, web_rss = 0, web_pss = 0;
  long fds = 0, threads = 0;
  double longest_gap_ms = 0;
};

Sample sample(pid_t ui, double minute) {
  Sample s;
  s.minute = minute;
  for (pid_t pid : descendants(ui)) {
    const auto [rss, pss] = rss_pss(pid);
    if (pid == ui) {
      s.ui_rss = rss;
      s.ui_pss = pss;
    } else {
      s.web_rss += rss;
      s.web_pss += pss;
    }
  }
  s.fds = count_entries("/proc/" + std::to_string(ui) + "/fd");
  s.threads = count_entries("/proc/" + std::to_string(ui) + "/task");
  return s;
}

// The heartbeat's lines since `offset`: the longest gap per line of "beat"
// and every "gap" (end time, us).
struct GapThread {  // the main thread meanwhile (heartbeat.cpp's gap line)
  long long ran_us = -1;
  long long waited_us = -1;
  long long majflt = 0;
};
struct Beats {
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps;     // end ns, us
  std::vector<GapThread> gap_threads;                          // one per gap
  std::vector<std::pair<std::int64_t, std::int64_t>> seconds;  // at ns, longest us
};

void read_heartbeat(const fs::path& file, std::streamoff& offset, Beats& beats) {
  std::ifstream in(file);
  in.seekg(offset);
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // a line still being written
    offset = in.tellg();
    std::istringstream fields(line);
    std::string kind;
    long long a = 0, b = 0, c = 0;
    fields >> kind >> a >> b;
    if (kind == "gap") {
      beats.gaps.emplace_back(a, b);
      GapThread thread;
      std::string key;
      long long value = 0;
      while (fields >> key >> value) {
        if (key == "ran_us") thread.ran_us = value;
        if (key == "waited_us") thread.waited_us = value;
        if (key == "majflt") thread.majflt = value;
      }
      beats.gap_threads.push_back(thread);
    }
    if (kind == "beat" && (fields >> c)) beats.seconds.emplace_back(a, c);
  }
}

// Every gap above this comes as a "gap" line of its own (heartbeat.cpp).
constexpr std::int64_t kGapLineUs = 20000;

// The longest gap, ms, that overlaps [from, to]. Every gap above 20 ms has its
// own line; a second's longest counts in full only when the second lies
// inside the span (else it may be a gap outside it: at most 20 ms of it).
// `bound` (when given) tells whether the figure is only an upper bound: it
// came from a second reaching out of the span.
double longest_gap(const Beats& beats, std::int64_t from, std::int64_t to, bool* bound = nullptr) {
  std::int64_t us = 0;
  bool from_partial = false;
  for (const auto& [at, gap] : beats.gaps)
    if (at >= from && at - gap * 1000 <= to) us = std::max(us, gap);
  for (const auto& [at, gap] : beats.seconds) {
    const std::int64_t begin = at - 1000000000;
    if (at < from || begin > to) continue;
    const bool inside = begin >= from && at <= to;
    const std::int64_t counted = inside ? gap : std::min(gap, kGapLineUs);
    if (counted > us) {
      us = counted;
      from_partial = !inside;
    } else if (counted == us && inside) {
      from_partial = false;
    }
  }
  if (bound != nullptr) *bound = from_partial;
  return static_cast<double>(us) / 1000.0;
}

// A span's longest gap as the summary prints it ("at most" for a bound).
std::string gap_text(const Beats& beats, std::int64_t from, std::int64_t to) {
  bool bound = false;
  const double ms = longest_gap(beats, from, to, &bound);
  char text[64];
  std::snprintf(text, sizeof text, "%s%.1f ms", bound ? "at most " : "", ms);
  return text;
}

// Waits until the heartbeat's last `quiet_seconds` seconds (after `from`) had
// no gap above 20 ms, or `until`; reads the lines into `beats` meanwhile.
// Returns the time it saw the loop settled, or nullopt at `until`.
std::optional<std::int64_t> wait_settled(const fs::path& file, std::streamoff& offset, Beats& beats,
                                         std::int64_t from, int quiet_seconds,
                                         std::chrono::steady_clock::time_point until) {
  while (std::chrono::steady_clock::now() < until) {
    read_heartbeat(file, offset, beats);
    int quiet = 0;
    for (auto it = beats.seconds.rbegin(); it != beats.seconds.rend() && it->first >= from; ++it) {
      if (it->second > kGapLineUs) break;
      ++quiet;
    }
    const bool gap_after = !beats.gaps.empty() && !beats.seconds.empty() &&
                           beats.gaps.back().first > beats.seconds.back().first;
    if (quiet >= quiet_seconds && !gap_after) return mono_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

double slope_kb_per_min(const std::vector<Sample>& samples, double from, double to) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& s : samples) {
    if (s.minute < from || s.minute > to) continue;
    n += 1;
    sx += s.minute;
    sy += s.ui_rss * 1024;
    sxx += s.minute * s.minute;
    sxy += s.minute * s.ui_rss * 1024;
  }
  if (n < 2 || n * sxx - sx * sx == 0) return 0;
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = parse(argc, argv);
  if (!parsed) {
    std::fprintf(
        stderr,
        "usage: ov_bench_soak [--client PATH] [--minutes N] [--vault-lanes N] "
        "[--lanes ping,vault,cards,voice,tdlib,links] [--heaptrack] [--stalls] [--out DIR]\n");
    return 2;
  }
  Options o = *parsed;
  if (!fs::exists(o.client)) {
    std::fprintf(stderr, "no client at %s (build the target ov_bench_soak_client)\n",
                 o.client.c_str());
    return 1;
  }
  if (o.out.empty()) {
    char pattern[] = "/tmp/ov-soak.XXXXXX";
    o.out = ::mkdtemp(pattern);
  }
  fs::create_directories(o.out);
  const fs::path home = o.out / "home";
  fs::remove_all(home);
  for (const char* sub : {"data", "config", "cache", "run"}) fs::create_directories(home / sub);
  fs::permissions(home / "run", fs::perms::owner_all);

  const int seconds = static_cast<int>(o.minutes * 60);
  json plan = {{"seconds", seconds},    {"reportMs", 10000},
               {"pingPauseMs", 10},     {"vaultLanes", o.vault_lanes},
               {"vaultPeriodMs", 500},  {"cardPeriodMs", 100},
               {"callEvery", 5},        {"callShownMs", 300},
               {"voicePeriodMs", 4000}, {"tdlibPeriodMs", 12000},
               {"lanes", o.lanes}};
  constexpr int kDeepLinkPeriodMs = 400;
  // Start-up has settled once the main loop had no gap above 20 ms for this
  // many seconds (given up, and said so, after kSettleLimit).
  constexpr int kQuietSeconds = 3;
  constexpr auto kSettleLimit = std::chrono::seconds(120);
  ControlServer server(plan, o.out / "requests.log");
  MachineWatch machine;

  const std::string load_start = machine_load();
  const std::map<std::string, std::string> homes = {
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"XDG_RUNTIME_DIR", (home / "run").string()},
      {"OV_SERVER", "http://127.0.0.1:" + std::to_string(server.port())}};
  auto env = homes;
  env["OVSHELL_CONSOLE"] = "1";  // the page's console lines go to client.log
  env["OV_BENCH_HEARTBEAT"] = (o.out / "heartbeat.log").string();
  env["LD_PRELOAD"] = o.heartbeat.string();
  fs::remove(o.out / "heartbeat.log");
  if (o.stalls) {
    env["OV_BENCH_STALLS"] = (o.out / "stalls.log").string();
    fs::remove(o.out / "stalls.log");
  }
  std::vector<std::string> args;
  if (o.heaptrack) {
    args = {"/usr/bin/heaptrack", "-o", (o.out / "heaptrack.orvella").string()};
  }
  args.push_back(o.client.string());

  std::printf("ovshell-soak: %s, %.1f min, %d vault lanes, output %s\n", o.client.c_str(),
              o.minutes, o.vault_lanes, o.out.c_str());
  std::printf("ovshell-soak: at the start: %s\n", load_start.c_str());
  std::fflush(stdout);
  const std::int64_t t_spawn = mono_ns();
  const pid_t spawned = spawn(args, env, o.out / "client.log");

  const auto deadline_start = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  if (!server.wait_for("mark", deadline_start, "started")) {
    std::fprintf(stderr, "the page did not start (see %s)\n", (o.out / "client.log").c_str());
    stop_tree(spawned);
    return 1;
  }
  const std::int64_t t_started = server.mark_at("started").value_or(mono_ns());
  const pid_t ui = client_pid(spawned);

  // Start-up settles, then the first voice commands run alone.
  Beats beats;
  std::streamoff beat_offset = 0;
  const fs::path beat_file = o.out / "heartbeat.log";
  const std::optional<std::int64_t> settled =
      wait_settled(beat_file, beat_offset, beats, t_started, kQuietSeconds,
                   std::chrono::steady_clock::now() + kSettleLimit);
  const std::int64_t t_settled = settled.value_or(mono_ns());
  server.settle();
  if (!server.wait_for("mark", std::chrono::steady_clock::now() + std::chrono::minutes(20),
                       "mixed-start")) {
    std::fprintf(stderr, "the page's first voice commands did not end (see %s)\n",
                 (o.out / "client.log").c_str());
    stop_tree(spawned);
    return 1;
  }
  const std::int64_t t0 = server.mark_at("mixed-start").value_or(mono_ns());

  // Deep links, each through a second start of the client.
  std::atomic<bool> linking{true};
  std::atomic<int> links_handed{0}, links_failed{0};
  std::thread linker([&] {
    if (!o.runs("links")) return;
    for (int n = 1; linking; ++n) {
      const auto started = std::chrono::steady_clock::now();
      const pid_t second = spawn({o.client.string(), "orvella://chat/" + std::to_string(n)}, homes,
                                 o.out / "second-starts.log");
      int status = 0;
      ::waitpid(second, &status, 0);
      (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? links_handed : links_failed) += 1;
      std::this_thread::sleep_until(started + std::chrono::milliseconds(kDeepLinkPeriodMs));
    }
  });

  std::vector<Sample> samples;
  std::vector<double> pings;
  std::vector<double> writes, reads, removes;
  json counters, errors;
  std::optional<double> first_voice_ms, first_clip_ms;
  std::string first_clip_outcome;
  std::int64_t first_voice_from = 0, first_voice_to = 0, first_clip_from = 0, first_clip_to = 0;

  std::ofstream csv(o.out / "samples.csv");
  csv << "minute,ui_rss_mb,ui_pss_mb,web_rss_mb,web_pss_mb,fds,threads,longest_gap_ms,ping_p50_ms,"
         "ping_p99_ms\n";
  std::printf(
      "minute  ui_rss  ui_pss  web_rss  fds  threads  gap_ms  ping_p50  ping_p99  vault  cards  "
      "voice  tdlib  links  errors  load\n");
  bool done = false;
  double next_print = 1;
  std::vector<double> minute_pings;
  std::int64_t minute_from = t0;
  double minute_gap = 0;
  while (!done) {
    server.wait_for("done", std::chrono::steady_clock::now() + std::chrono::seconds(10));
    const double minute = static_cast<double>(mono_ns() - t0) / 60e9;
    for (const Report& r : server.take()) {
      const json& b = r.body;
      const std::string kind = b.value("kind", "");
      if (b.contains("counters")) counters = b["counters"];
      if (b.contains("errors")) errors = b["errors"];
      if (kind == "sample") {
        for (const auto& v : b["ping"]) {
          pings.push_back(v.get<double>());
          minute_pings.push_back(v.get<double>());
        }
        for (const auto& v : b["vault"]["write"]) writes.push_back(v.get<double>());
        for (const auto& v : b["vault"]["read"]) reads.push_back(v.get<double>());
        for (const auto& v : b["vault"]["remove"]) removes.push_back(v.get<double>());
      } else if (kind == "mark" && b.value("what", "") == "voice-first-start") {
        first_voice_from = r.at_ns;
      } else if (kind == "mark" && b.value("what", "") == "voice-first-done") {
        first_voice_to = r.at_ns;
        first_voice_ms = b.value("ms", 0.0);
      } else if (kind == "mark" && b.value("what", "") == "voice-clip-start") {
        first_clip_from = r.at_ns;
      } else if (kind == "mark" && b.value("what", "") == "voice-clip-done") {
        first_clip_to = r.at_ns;
        first_clip_ms = b.value("ms", 0.0);
        first_clip_outcome = b.value("outcome", "");
      } else if (kind == "done") {
        done = true;
      }
    }
    if (::waitpid(spawned, nullptr, WNOHANG) == spawned) {
      std::fprintf(stderr, "the client ended early (see %s)\n", (o.out / "client.log").c_str());
      linking = false;
      linker.join();
      return 1;
    }
    read_heartbeat(beat_file, beat_offset, beats);
    Sample s = sample(ui, minute);
    s.longest_gap_ms = longest_gap(beats, minute_from, mono_ns());
    minute_gap = std::max(minute_gap, s.longest_gap_ms);
    samples.push_back(s);
    if ((minute >= next_print || done) && !minute_pings.empty()) {
      const double p50 = quantile(minute_pings, 0.5), p99 = quantile(minute_pings, 0.99);
      std::printf(
          "%6.1f  %6.1f  %6.1f  %7.1f  %3ld  %7ld  %6.1f  %8.2f  %8.2f  %5d  %5d  %5d  %5d  "
          "%5d  %6d  %4.1f\n",
          minute, s.ui_rss, s.ui_pss, s.web_rss, s.fds, s.threads, minute_gap, p50, p99,
          counters.value("vaultRounds", 0),
          counters.value("messageCards", 0) + counters.value("callCards", 0),
          counters.value("voiceSessions", 0), counters.value("tdlibClients", 0),
          counters.value("deepLinks", 0),
          counters.value("vaultErrors", 0) + counters.value("readMismatches", 0) +
              counters.value("cardErrors", 0) + counters.value("voiceErrors", 0) +
              counters.value("tdlibErrors", 0),
          load1());
      std::fflush(stdout);
      minute_pings.clear();
      minute_from = mono_ns();
      minute_gap = 0;
      next_print = std::floor(minute) + 1;
    }
    csv << s.minute << "," << s.ui_rss << "," << s.ui_pss << "," << s.web_rss << "," << s.web_pss
        << "," << s.fds << "," << s.threads << "," << s.longest_gap_ms << ","
        << quantile(minute_pings, 0.5) << "," << quantile(minute_pings, 0.99) << "\n";
    csv.flush();
  }
  linking = false;
  linker.join();
  const std::string load_end = machine_load();
  read_heartbeat(beat_file, beat_offset, beats);
  const std::int64_t t_end = mono_ns();
  stop_tree(spawned);

  {
    std::ofstream out(o.out / "ping.csv");
    for (double v : pings) out << v << "\n";
  }

  // After the mixed loop's first minute (its first TDLib clients and the like
  // settle there).
  const double gap_all = longest_gap(beats, t0 + 60'000'000'000, t_end);
  const double gap_mixed = longest_gap(beats, t0, t_end);
  const double gap_start = longest_gap(beats, t_spawn, t_settled);
  const std::string gap_clip =
      first_clip_to != 0 ? gap_text(beats, first_clip_from, first_clip_to) : "-";
  const std::string gap_voice =
      first_voice_to != 0 ? gap_text(beats, first_voice_from, first_voice_to) : "-";
  double rss_min = 1e9, rss_max = 0;
  const double total = samples.empty() ? 0 : samples.back().minute;
  for (const auto& s : samples) {
    if (s.minute < total - 40 || s.minute < total * 1 / 3) continue;
    rss_min = std::min(rss_min, s.ui_rss);
    rss_max = std::max(rss_max, s.ui_rss);
  }
  std::printf("\nsummary (%s)\n", o.client.c_str());
  std::printf("  load at the start: %s\n  load at the end:   %s\n", load_start.c_str(),
              load_end.c_str());
  const auto since_spawn = [&](std::int64_t at) { return static_cast<double>(at - t_spawn) / 1e9; };
  std::printf(
      "  start-up: page started at %.1f s, main loop settled (%d s without a gap over 20 ms) "
      "at %.1f s%s; main loop's longest gap until then %.1f ms\n",
      since_spawn(t_started), kQuietSeconds, since_spawn(t_settled),
      settled ? "" : " (not settled: gave up waiting)", gap_start);
  if (first_voice_ms) {
    std::printf(
        "  first voice_transcription_status (alone, after start-up): %.1f ms; main loop's "
        "longest gap meanwhile %s\n",
        *first_voice_ms, gap_voice.c_str());
  }
  if (first_clip_ms) {
    std::printf(
        "  first clip (status, begin, append, finish; %s): %.1f ms; main loop's longest gap "
        "meanwhile %s\n",
        first_clip_outcome.c_str(), *first_clip_ms, gap_clip.c_str());
  }
  std::printf("  mixed loop from %.1f s: main loop's longest gap %.1f ms\n", since_spawn(t0),
              gap_mixed);
  std::printf("  main loop's longest gap after minute 1: %.1f ms\n", gap_all);
  {
    std::vector<double> per_second;
    long over = 0;
    for (const auto& [at, us] : beats.seconds) {
      if (at < t0 + 60'000'000'000) continue;
      per_second.push_back(static_cast<double>(us) / 1000.0);
      over += us > 50000;
    }
    std::printf(
        "  main loop's longest gap of each second: p50 %.1f ms, p99 %.1f ms; %ld of %zu "
        "seconds over 50 ms\n",
        quantile(per_second, 0.5), quantile(per_second, 0.99), over, per_second.size());
    std::string listed;
    for (std::size_t i = 0; i < beats.gaps.size(); ++i) {
      const auto [at, us] = beats.gaps[i];
      if (at < t0 + 60'000'000'000 || us <= 50000) continue;
      const std::int64_t from = at - us * 1000;
      const GapThread& thread = beats.gap_threads[i];
      char one[256];
      std::snprintf(one, sizeof one,
                    "%s%.0f ms at minute %.1f (main thread ran %.0f ms, waited for a CPU %.0f ms, "
                    "%lld major faults; canary held %.0f ms, steal %.0f ms)",
                    listed.empty() ? "" : ", ", static_cast<double>(us) / 1000.0,
                    static_cast<double>(at - t0) / 60e9, static_cast<double>(thread.ran_us) / 1e3,
                    static_cast<double>(thread.waited_us) / 1e3, thread.majflt,
                    machine.held_ms(from, at), machine.steal_ms(from, at));
      listed += one;
    }
    if (!listed.empty()) {
      std::printf(
          "  gaps over 50 ms after minute 1, each with what the main thread did meanwhile "
          "(between its two beats, so a little more than the gap), the longest time a canary of "
          "one of the client's CPUs was held meanwhile and the most steal time of one of them "
          "(both the machine's, not the client's): %s\n",
          listed.c_str());
    }
    long held = 0;
    double held_most = 0;
    for (const auto& [end, late] : machine.held_over(50)) {
      if (end < t0 + 60'000'000'000) continue;
      ++held;
      held_most = std::max(held_most, static_cast<double>(late) / 1e6);
    }
    std::printf(
        "  the machine: canaries held over 50 ms after minute 1: %ld times, the longest "
        "%.0f ms\n",
        held, held_most);
  }
  std::printf(
      "  no-op round trip (app_version): p50 %.2f ms, p99 %.2f ms, max %.2f ms, %zu calls\n",
      quantile(pings, 0.5), quantile(pings, 0.99), quantile(pings, 1.0), pings.size());
  std::printf(
      "  vault commands: write p50 %.1f p99 %.1f, read p50 %.1f p99 %.1f, remove p50 %.1f "
      "p99 %.1f ms\n",
      quantile(writes, 0.5), quantile(writes, 0.99), quantile(reads, 0.5), quantile(reads, 0.99),
      quantile(removes, 0.5), quantile(removes, 0.99));
  std::printf(
      "  UI RSS: %.1f MB at the end; slope %.0f KB/min over minutes 3..20, %.0f KB/min "
      "over the last two thirds; max-min over the last %s: %.2f MB\n",
      samples.empty() ? 0 : samples.back().ui_rss, slope_kb_per_min(samples, 3, 20),
      slope_kb_per_min(samples, total / 3, total), total >= 60 ? "40 minutes" : "two thirds",
      rss_max - rss_min);
  if (!samples.empty()) {
    std::printf("  UI fds %ld -> %ld, threads %ld -> %ld; web processes RSS %.1f -> %.1f MB\n",
                samples.front().fds, samples.back().fds, samples.front().threads,
                samples.back().threads, samples.front().web_rss, samples.back().web_rss);
  }
  std::printf("  counts: %s; deep links handed over %d, refused %d\n", counters.dump().c_str(),
              links_handed.load(), links_failed.load());
  if (!errors.empty()) std::printf("  last errors: %s\n", errors.dump().c_str());
  return 0;
}
