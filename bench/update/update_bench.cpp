// Update benchmark (bench program): the updater's download, verification and
// unpacking of a package of about 150 MB from a local HTTPS server, against
// the three tools one would run one after the other on the same package in
// the same run: `curl -o`, `minisign -V`, `tar -xzf`.
//
// Each run of each side is a process of its own: the updater runs in this
// program started again (`--one-update`), so that its memory figures start
// from a fresh process every time, and each tool is its own process anyway.
// Per run: the updater's time from the download's start to the install's
// end as timed inside its process, and its whole process's wall time; its
// peak resident size and the rise of its resident size over what it was
// just before the download; the tools' times and each tool's peak resident
// size (tar's, or its gzip child's when that is larger). Peaks are each
// process's high-water mark as it ends (bench/support.h's `run_process`).
// The two sides of a run go in an order that alternates from run to run
// (bench/support.h's `run_pair`).
//
// Run inside a network namespace with only loopback:
//   unshare -n bash -c 'ip link set lo up && build/release/bench/ov_bench_update [runs]'
// The package is made from the release build's own install folder (program,
// TDLib, speech model) taken three times, so it holds real binaries.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support.h"
#include "platform/updater.h"
#include "tests/updater/support.h"

namespace {

using namespace ov::update_test;
using ov::bench::run_process;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// The install folder of the package: the build's program and resources,
// three times over beside the program.
void stage(const fs::path& bin, const fs::path& folder) {
  fs::create_directories(folder);
  fs::copy_file(bin / "orvella-desktop", folder / "orvella-desktop");
  fs::permissions(folder / "orvella-desktop", fs::perms(0755));
  for (int i = 0; i < 3; ++i) {
    fs::path copy = folder / ("copy" + std::to_string(i));
    fs::create_directories(copy);
    fs::copy(bin / "tdlib", copy / "tdlib", fs::copy_options::recursive);
    fs::copy(bin / "offline-asr", copy / "offline-asr", fs::copy_options::recursive);
  }
}

// --one-update SETTINGS URL SIGNATURE INSTALL: one update as the client runs
// it, in this fresh process: the updater built from the settings file, the
// package at URL downloaded (hashed as it arrives) and verified against the
// signature file, then installed over the install folder INSTALL (which
// holds the program). Prints "<download and verify s> <whole update s>
// <resident KiB before>" on standard output; an error on standard error.
int one_update(const char* settings_file, const char* url, const char* signature_file,
               const char* install) {
  const auto settings = json::parse(read_file(settings_file), nullptr, false);
  ov::updater::Installation self{"linux", "x86_64", "1.0.0", install, "orvella-desktop"};
  auto updater = ov::updater::Updater::build(settings, self);
  if (!updater) {
    std::fprintf(stderr, "%s\n", updater.error().c_str());
    return 1;
  }
  ov::updater::Candidate candidate{"1.0.1", std::nullopt, std::nullopt, url,
                                   read_file(signature_file)};
  const long before = status_kib("VmRSS");
  const auto start = Clock::now();
  auto downloaded = (*updater)->download(candidate);
  if (!downloaded) {
    std::fprintf(stderr, "download: %s\n", downloaded.error().c_str());
    return 1;
  }
  const double fetched = seconds_since(start);
  const ov::Status installed = (*updater)->install(*downloaded);
  const double took = seconds_since(start);
  if (!installed) {
    std::fprintf(stderr, "install: %s\n", installed.error().c_str());
    return 1;
  }
  std::printf("%.6f %.6f %ld\n", fetched, took, before);
  return 0;
}

// Figures of one side over the runs.
struct Series {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  double med() const { return median(values); }
  double max() const {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--one-update") == 0)
    return one_update(argv[2], argv[3], argv[4], argv[5]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const char* binary = std::getenv("OV_BINARY_DIR");
  const fs::path build = binary != nullptr ? fs::path(binary) : fs::path(OV_BENCH_BUILD_DIR);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  UpdateWorld world;
  if (world.server->origin().empty()) {
    std::fprintf(stderr, "the update server did not start\n");
    return 1;
  }
  const fs::path root = world.dir.path();
  std::printf("making the package (load average %s)\n", load_average().c_str());
  stage(build / "bin", root / "staged");
  const fs::path package = root / "package.tar.gz";
  pack_folder(root / "staged", package);
  const fs::path signature = root / "package.tar.gz.minisig";
  write_file(signature, world.signer.sign_release(package, "1.0.1"));
  const fs::path pubkey = root / "minisign.pub";
  write_file(pubkey, world.signer.public_key_text());
  const fs::path settings = root / "settings.json";
  write_file(settings, updater_settings(world.server->origin(), world.signer).dump());
  const auto package_size = fs::file_size(package);
  std::printf("package: %.1f MB, unpacked %.1f MB\n", static_cast<double>(package_size) / 1e6, [&] {
    std::uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(root / "staged"))
      if (e.is_regular_file()) total += e.file_size();
    return static_cast<double>(total) / 1e6;
  }());
  world.server->route("/pkg.tar.gz", {{"file", package.string()}});
  const std::string url = world.server->origin() + "/pkg.tar.gz";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path out = root / "out";
  const fs::path err = root / "err";

  Series ours, ours_process, fetched, ours_peak, ours_rise;
  Series tools, curl_s, minisign_s, tar_s, curl_peak, minisign_peak, tar_peak, tools_peak;
  auto failed = [&](const char* what) {
    std::fprintf(stderr, "%s failed: %s\n", what, read_file(err).c_str());
    return false;
  };
  // The updater, in a process of its own: download with the hash as it
  // arrives, verify, unpack into a new folder beside the install, swap,
  // remove the old one.
  auto updater_side = [&] {
    const fs::path install = root / "install" / "orvella";
    fs::remove_all(root / "install");
    fs::create_directories(install);
    write_file(install / "orvella-desktop", "old", fs::perms(0755));
    mark_as_package(install);
    ::sync();
    const ov::bench::ProcessRun run = run_process(
        {self, "--one-update", settings.string(), url, signature.string(), install.string()},
        out.string(), err.string());
    double fetch = 0, took = 0;
    long before = 0;
    if (run.exit_code != 0 ||
        std::sscanf(read_file(out).c_str(), "%lf %lf %ld", &fetch, &took, &before) != 3)
      return failed("the updater");
    ours.add(took);
    fetched.add(fetch);
    ours_process.add(run.wall_ms / 1000.0);
    ours_peak.add(mib(run.peak_rss_kib));
    ours_rise.add(mib(run.peak_rss_kib - before));
    return true;
  };
  // The tools, one after the other, on the same package.
  auto tools_side = [&] {
    const fs::path dir = root / "tools";
    fs::remove_all(dir);
    fs::create_directories(dir / "unpacked");
    const fs::path file = dir / "pkg.tar.gz";
    write_file(dir / "pkg.tar.gz.minisig", read_file(signature));
    ::sync();
    const auto curl = run_process(
        {"curl", "-sS", "--cacert", world.certificates.ca_cert.string(), "-o", file.string(), url},
        out.string(), err.string());
    if (curl.exit_code != 0) return failed("curl");
    const auto minisign =
        run_process({"minisign", "-Vq", "-p", pubkey.string(), "-m", file.string()}, out.string(),
                    err.string());
    if (minisign.exit_code != 0) return failed("minisign");
    const auto tar = run_process({"tar", "-xzf", file.string(), "-C", (dir / "unpacked").string()},
                                 out.string(), err.string());
    if (tar.exit_code != 0) return failed("tar");
    curl_s.add(curl.wall_ms / 1000.0);
    minisign_s.add(minisign.wall_ms / 1000.0);
    tar_s.add(tar.wall_ms / 1000.0);
    tools.add((curl.wall_ms + minisign.wall_ms + tar.wall_ms) / 1000.0);
    curl_peak.add(mib(curl.peak_rss_kib));
    minisign_peak.add(mib(minisign.peak_rss_kib));
    tar_peak.add(mib(tar.peak_rss_kib));
    tools_peak.add(mib(std::max({curl.peak_rss_kib, minisign.peak_rss_kib, tar.peak_rss_kib})));
    return true;
  };

  for (int r = 0; r < runs; ++r) {
    if (!ov::bench::run_pair(r, updater_side, tools_side)) return 1;
    std::printf(
        "run %d (%s first): updater %.3f s (download and verify %.3f, unpack and swap %.3f; "
        "whole process %.3f s), peak RSS %.1f MiB (%.1f MiB over its start); tools %.3f s "
        "(curl %.3f, minisign %.3f, tar %.3f), peak RSS curl %.1f, minisign %.1f, tar %.1f MiB; "
        "load %s\n",
        r + 1, ov::bench::ours_first(r) ? "updater" : "tools", ours.values.back(),
        fetched.values.back(), ours.values.back() - fetched.values.back(),
        ours_process.values.back(), ours_peak.values.back(), ours_rise.values.back(),
        tools.values.back(), curl_s.values.back(), minisign_s.values.back(), tar_s.values.back(),
        curl_peak.values.back(), minisign_peak.values.back(), tar_peak.values.back(),
        load_average().c_str());
  }
  std::printf(
      "median of %d: updater %.3f s, tools %.3f s (curl %.3f + minisign %.3f + tar %.3f): ratio "
      "%.2f (whole updater process %.3f s: %.2f); updater download and verify %.3f s\n",
      runs, ours.med(), tools.med(), curl_s.med(), minisign_s.med(), tar_s.med(),
      ours.med() / tools.med(), ours_process.med(), ours_process.med() / tools.med(),
      fetched.med());
  std::printf(
      "peak RSS, median of %d fresh processes: updater %.1f MiB (max %.1f; %.1f MiB over its "
      "start), curl %.1f, minisign %.1f, tar %.1f MiB (tar or its gzip, the larger); updater / largest "
      "tool %.2f\n",
      runs, ours_peak.med(), ours_peak.max(), ours_rise.med(), curl_peak.med(), minisign_peak.med(),
      tar_peak.med(), ours_peak.med() / tools_peak.med());
  return 0;
}
