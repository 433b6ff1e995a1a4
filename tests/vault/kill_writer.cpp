// The child of the kill test: claims a scope and writes and removes its names
// without end, until the parent kills it. Writes one byte to its standard
// output once it has reached the store.
//   ov_vault_kill_writer <scope> <seed>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "src/telegram/connector_vault.h"

int main(int argc, char** argv) {
  using namespace ov::telegram;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <scope> <seed>\n", argv[0]);
    return 2;
  }
  TelegramState telegram;
  auto claimed = connector_vault_claim(telegram, "main", argv[1]);
  if (!claimed) {
    std::fprintf(stderr, "claim: %s\n", claimed.error().c_str());
    return 3;
  }
  const std::string lease = claimed.value().get<std::string>();
  std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
  std::vector<std::string> names = {"n0", "n1", "n2", "n3", "n4", "n5"};
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Connected to the store (one read), the writer is ready to be killed.
  if (auto first = connector_vault_read(telegram, "main", lease, names[0]); !first) {
    std::fprintf(stderr, "read: %s\n", first.error().c_str());
    return 4;
  }
  if (::write(STDOUT_FILENO, "r", 1) != 1) return 5;
  for (;;) {
    std::shuffle(names.begin(), names.end(), random);
    for (const auto& name : names) {
      std::string value(8, 'A');
      for (char& c : value) c = kAlphabet[random() % 64];
      auto written = connector_vault_write(telegram, "main", lease, name, value);
      if (!written) {
        std::fprintf(stderr, "write %s: %s\n", name.c_str(), written.error().c_str());
        return 4;
      }
    }
    std::shuffle(names.begin(), names.end(), random);
    for (std::size_t i = 0, n = random() % names.size() + 1; i < n; ++i) {
      auto removed = connector_vault_remove(telegram, "main", lease, names[i]);
      if (!removed) {
        std::fprintf(stderr, "remove %s: %s\n", names[i].c_str(), removed.error().c_str());
        return 4;
      }
    }
  }
}
