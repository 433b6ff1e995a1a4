// Update benchmark (bench program): the updater's download, verification and
// unpacking of a package of about 150 MB from a local HTTPS server, against
// the three tools one would run one after the other on the same package in
// the same run: `curl -o`, `minisign -V`, `tar -xzf`. Also the updater's
// peak memory growth (the process's resident high-water mark over its
// resident size before, the kernel's counter reset first).
//
// Run inside a network namespace with only loopback:
//   unshare -n bash -c 'ip link set lo up && build/release/bench/ov_bench_update [runs]'
// The package is made from the release build's own install folder (program,
// TDLib, speech model) taken three times, so it holds real binaries.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/updater.h"
#include "tests/updater/support.h"

namespace {

using namespace ov::update_test;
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

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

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

bool run_ok(const std::vector<std::string>& argv) {
  Ran ran = run(argv);
  if (ran.status != 0) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), ran.output.c_str());
  return ran.status == 0;
}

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

}  // namespace

int main(int argc, char** argv) {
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
  const std::string signature = world.signer.sign(package);
  const fs::path pubkey = root / "minisign.pub";
  const auto package_size = fs::file_size(package);
  std::printf("package: %.1f MB, unpacked %.1f MB\n", static_cast<double>(package_size) / 1e6, [&] {
    std::uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(root / "staged"))
      if (e.is_regular_file()) total += e.file_size();
    return static_cast<double>(total) / 1e6;
  }());
  world.server->route("/pkg.tar.gz", {{"file", package.string()}});
  const std::string url = world.server->origin() + "/pkg.tar.gz";

  std::vector<double> ours, fetched, tools, curl_s, minisign_s, tar_s, growth_mib;
  for (int r = 0; r < runs; ++r) {
    // The updater: download with the hash as it arrives, verify, unpack
    // into a new folder beside the install, swap, remove the old one.
    {
      fs::path install = root / "install" / "orvella";
      fs::remove_all(root / "install");
      fs::create_directories(install);
      std::ofstream(install / "orvella-desktop") << "old";
      fs::permissions(install / "orvella-desktop", fs::perms(0755));
      ov::updater::Installation self{"linux", "x86_64", "1.0.0", install, "orvella-desktop"};
      auto updater =
          ov::updater::Updater::build(updater_settings(world.server->origin(), world.signer), self);
      if (!updater) {
        std::fprintf(stderr, "%s\n", updater.error().c_str());
        return 1;
      }
      ov::updater::Candidate candidate{"1.0.1", std::nullopt, std::nullopt, url, signature};
      ::sync();
      long before = status_kib("VmRSS");
      reset_peak();
      auto start = Clock::now();
      auto downloaded = (*updater)->download(candidate);
      if (!downloaded) {
        std::fprintf(stderr, "download: %s\n", downloaded.error().c_str());
        return 1;
      }
      fetched.push_back(seconds_since(start));
      ov::Status installed = (*updater)->install(*downloaded);
      double took = seconds_since(start);
      long peak = status_kib("VmHWM");
      if (!installed) {
        std::fprintf(stderr, "install: %s\n", installed.error().c_str());
        return 1;
      }
      ours.push_back(took);
      growth_mib.push_back(static_cast<double>(peak - before) / 1024.0);
    }
    // The tools, one after the other, on the same package.
    {
      fs::path out = root / "tools";
      fs::remove_all(out);
      fs::create_directories(out / "unpacked");
      const fs::path file = out / "pkg.tar.gz";
      write_file(out / "pkg.tar.gz.minisig", signature);
      ::sync();
      auto start = Clock::now();
      if (!run_ok({"curl", "-sS", "--cacert", world.certificates.ca_cert.string(), "-o",
                   file.string(), url}))
        return 1;
      double t1 = seconds_since(start);
      if (!run_ok({"minisign", "-Vq", "-p", pubkey.string(), "-m", file.string()})) return 1;
      double t2 = seconds_since(start);
      if (!run_ok({"tar", "-xzf", file.string(), "-C", (out / "unpacked").string()})) return 1;
      double t3 = seconds_since(start);
      curl_s.push_back(t1);
      minisign_s.push_back(t2 - t1);
      tar_s.push_back(t3 - t2);
      tools.push_back(t3);
    }
    std::printf(
        "run %d: updater %.3f s (download and verify %.3f, unpack and swap %.3f; peak growth "
        "%.1f MiB); tools %.3f s (curl %.3f, minisign %.3f, tar %.3f); load %s\n",
        r + 1, ours.back(), fetched.back(), ours.back() - fetched.back(), growth_mib.back(),
        tools.back(), curl_s.back(), minisign_s.back(), tar_s.back(), load_average().c_str());
  }
  std::printf(
      "median of %d: updater %.3f s, tools %.3f s (curl %.3f + minisign %.3f + tar %.3f): "
      "ratio %.2f; updater download and verify %.3f s; peak memory growth %.1f MiB (max %.1f)\n",
      runs, median(ours), median(tools), median(curl_s), median(minisign_s), median(tar_s),
      median(ours) / median(tools), median(fetched), median(growth_mib),
      *std::max_element(growth_mib.begin(), growth_mib.end()));
  return 0;
}
