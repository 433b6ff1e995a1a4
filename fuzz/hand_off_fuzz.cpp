// The single-instance hand-off message (platform/gtk/hand_off.h) as the
// running client reads it from its socket, where any local process of the
// user may write.
//
// Checked beyond not crashing:
// - a message that is read gives back exactly its bytes when written again
//   (each message has one form), and no text of it holds a NUL;
// - a message cut short at any NUL of its, the shape a sender that died
//   while writing leaves, is refused, never read with texts missing;
// - the input's NUL-free pieces, as a working folder and arguments, are
//   read back whole from their message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/gtk/hand_off.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "hand-off: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ov::gtk;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto read = read_hand_off_message(input);
  if (read) {
    check(read->cwd.find('\0') == std::string::npos, "a working folder holds a NUL");
    for (const auto& arg : read->args) check(arg.find('\0') == std::string::npos, "a NUL");
    auto again = hand_off_message(*read);
    check(again && *again == input, "a message read is not written back the same");
    for (std::size_t nul = input.find('\0'); nul + 1 < input.size();
         nul = input.find('\0', nul + 1)) {
      check(!read_hand_off_message(input.substr(0, nul + 1)), "a message cut short was read");
    }
  } else {
    check(!read.error().empty(), "a refusal without a reason");
  }

  if (size > kMaxHandOffMessage / 2) return 0;  // its message would be too large
  HandOff pieces;
  bool first = true;
  for (std::size_t start = 0;;) {
    const std::size_t nul = input.find('\0', start);
    std::string piece(input.substr(start, nul - start));
    if (first) {
      pieces.cwd = std::move(piece);
      first = false;
    } else {
      pieces.args.push_back(std::move(piece));
    }
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  auto message = hand_off_message(pieces);
  check(message.ok(), "a command line was refused");
  auto back = read_hand_off_message(*message);
  check(back && *back == pieces, "a command line was not read back whole");
  return 0;
}
