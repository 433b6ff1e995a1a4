// The window-state file (platform/window_state/window_state.h): read from a
// real file as at start-up, restored onto a window whose monitors, scale and
// size come from the input too (the fitting arithmetic under UBSan),
// captured, saved and read back. The input's layout and the checks beyond
// not crashing are in window_state_input.h, which the window-state tests
// share to hold every seed and regression input to the path it was saved
// for. A mutator of its own keeps most inputs readable (below). At its end
// the target prints how many inputs reached each path.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/support.h"
#include "fuzz/window_state_input.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

// Most byte mutations break the JSON, and the file is read only when all
// of it holds. So a third of the mutations are libFuzzer's own over the whole
// input, a third change the block alone (the same file on other monitors),
// and a third put another number in place of one of the text's (the file
// stays JSON, and the fitting arithmetic meets the values at its edges).
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  using ov::fuzz::window_state::kBlockBytes;
  std::minstd_rand random(seed);
  if (size < kBlockBytes || random() % 3 == 0) return LLVMFuzzerMutate(data, size, max_size);
  const std::size_t text_size = size - kBlockBytes;
  if (random() % 2 == 0) {
    std::uint8_t block[kBlockBytes];
    std::memcpy(block, data + text_size, kBlockBytes);
    const std::size_t n = LLVMFuzzerMutate(block, kBlockBytes, kBlockBytes);
    std::memset(block + n, 0, kBlockBytes - n);
    std::memcpy(data + text_size, block, kBlockBytes);
    return size;
  }
  const std::string text(reinterpret_cast<const char*>(data), text_size);
  std::vector<std::pair<std::size_t, std::size_t>> numbers;  // where and how long
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    while (i < text.size() && std::strchr("-+.eE0123456789", text[i]) != nullptr && text[i] != 0)
      ++i;
    if (i > start) numbers.emplace_back(start, i - start);
    if (i == start) ++i;
  }
  if (numbers.empty()) return LLVMFuzzerMutate(data, size, max_size);
  static const char* const kValues[] = {
      "0",     "1",     "-1",    "15",    "16",         "17",          "799",        "800",
      "1920",  "32767", "32768", "65536", "2147483647", "-2147483648", "2147483648", "4294967296",
      "1e300", "1e10",  "1.5",   "-0",    "1024.0",     "-8.0"};
  const auto [at, length] = numbers[random() % numbers.size()];
  const std::string value = random() % 2 == 0
                                ? kValues[random() % std::size(kValues)]
                                : std::to_string(static_cast<std::int32_t>(random() * 2654435761u));
  const std::string changed = text.substr(0, at) + value + text.substr(at + length);
  if (changed.size() + kBlockBytes > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memmove(data + changed.size(), data + text_size, kBlockBytes);
  std::memcpy(data, changed.data(), changed.size());
  return changed.size() + kBlockBytes;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ov::fuzz;
  static const PrivateDir dir("window-state");
  enum { kRead, kRefused, kRestored, kSizeCut, kMovedIn, kPositionDropped, kWritten };
  static Reached reached(
      {"read", "refused", "restored", "size cut", "moved in", "position dropped", "written"});
  reached.input();
  const window_state::Outcome out = window_state::run(window_state::decode(data, size), dir.path());
  if (!out.broken.empty()) {
    std::fprintf(stderr, "window state: %s\n", out.broken.c_str());
    std::abort();
  }
  reached.count(kRead, out.read);
  reached.count(kRefused, !out.refused.empty());
  reached.count(kRestored, out.restored);
  reached.count(kSizeCut, out.size_cut);
  reached.count(kMovedIn, out.moved_in);
  reached.count(kPositionDropped, out.position_dropped);
  reached.count(kWritten, out.written);
  return 0;
}
