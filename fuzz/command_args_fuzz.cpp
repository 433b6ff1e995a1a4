// The command argument reader (src/lib/commands/args.h) over any JSON
// arguments value: every kind is read under a few keys; each read gives a
// value or one refusal text of the reader's form, and never anything else.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/lib/commands/args.h"

namespace {

template <class R>
void check(const R& result, std::string_view key) {
  if (result.ok()) return;
  const std::string prefix = "invalid args `" + std::string(key) + "` for command `fuzz`: ";
  if (result.error().rfind(prefix, 0) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ov::shell::Json json = ov::shell::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  const ov::shell::Payload payload = std::move(json);
  const ov::commands::Args args("fuzz", payload);
  for (const char* key : {"a", "clientId", "options", "batchId", "sessionId", "id"}) {
    check(args.text(key), key);
    check(args.optional_text(key), key);
    check(args.boolean(key), key);
    check(args.u32(key), key);
    check(args.i64(key), key);
    check(args.optional_i64(key), key);
    check(args.u64(key), key);
    check(args.telegram_create_options(key), key);
  }
  if (const auto* value = std::get_if<ov::shell::Json>(&payload)) {
    (void)ov::commands::describe_json_value(*value);
  }
  return 0;
}
