#include "src/lib/services/crash_batches.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "base/common/hex.h"
#include "base/fs/data_file.h"
#include "base/version/unicode.h"
#include "platform/random.h"
#include "src/lib/services/crash_journal.h"

namespace ov::crash {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::size_t kBatchIdDigits = 2 * kBatchIdBytes;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool valid_batch(const NativeCrashBatch& batch) {
  if (batch.batch_id.size() != kBatchIdDigits) return false;
  for (char c : batch.batch_id)
    if (!is_hex_digit(c)) return false;
  if (batch.lines.empty() || batch.lines.size() > kBatchMaxLines) return false;
  for (const auto& line : batch.lines)
    if (line.empty() || line.size() > kJournalLineMaxBytes) return false;
  return true;
}

Result<std::string> string_field(const json& value, std::string_view name) {
  if (!value.is_string())
    return fail("invalid type for `" + std::string(name) + "`: expected a string, found " +
                value.type_name());
  return value.get<std::string>();
}

Result<std::vector<std::string>> lines_field(const json& value) {
  if (!value.is_array())
    return fail(std::string("invalid type for `lines`: expected an array, found ") +
                value.type_name());
  std::vector<std::string> lines;
  lines.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string())
      return fail(std::string("invalid type for an element of `lines`: expected a string, found ") +
                  element.type_name());
    lines.push_back(element.get<std::string>());
  }
  return lines;
}

// The batch record out of the file's text: an object with `batchId` and
// `lines` exactly once each (other keys ignored), or the array of the two.
// Errors are the JSON reader's messages.
Result<NativeCrashBatch> parse_batch(std::string_view text) {
  int batch_id_keys = 0;
  int lines_keys = 0;
  json value;
  try {
    value = json::parse(
        text,
        [&](int depth, json::parse_event_t event, json& parsed) {
          if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (key == "batchId") ++batch_id_keys;
            if (key == "lines") ++lines_keys;
          }
          return true;
        },
        /*allow_exceptions=*/true);
  } catch (const json::exception& e) {
    // The reader quotes the bytes it stopped at, which need not be UTF-8.
    return fail(unicode::escape_invalid_utf8(e.what()));
  }

  NativeCrashBatch batch;
  if (value.is_object()) {
    if (batch_id_keys > 1) return fail("duplicate field `batchId`");
    if (lines_keys > 1) return fail("duplicate field `lines`");
    auto id = value.find("batchId");
    if (id == value.end()) return fail("missing field `batchId`");
    auto lines = value.find("lines");
    if (lines == value.end()) return fail("missing field `lines`");
    OV_TRY(batch.batch_id, string_field(*id, "batchId"));
    OV_TRY(batch.lines, lines_field(*lines));
    return batch;
  }
  if (value.is_array()) {
    if (value.size() != 2)
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected an array of 2 elements");
    OV_TRY(batch.batch_id, string_field(value[0], "batchId"));
    OV_TRY(batch.lines, lines_field(value[1]));
    return batch;
  }
  return fail(std::string("invalid type: expected a crash batch object, found ") +
              value.type_name());
}

// Journal and batch paths of a command: the stored journal path, else the
// one in `data_dir`.
struct CrashFiles {
  std::filesystem::path journal;
  std::filesystem::path batch;
};

CrashFiles crash_files(CrashJournalGuard& guard, const std::filesystem::path& data_dir) {
  CrashFiles files;
  files.journal = guard->path ? *guard->path : journal_path_in(data_dir);
  files.batch = batch_path_for(files.journal);
  return files;
}

// The held batch, as `read_crash_batch`; a batch file that cannot be read is
// moved aside and counts as none. Only when it cannot be moved either does
// the read's error stand.
Result<std::optional<NativeCrashBatch>> held_batch(const std::filesystem::path& batch) {
  auto held = read_crash_batch(batch);
  if (held || !set_aside(batch, held.error())) return held;
  return std::optional<NativeCrashBatch>();
}

// The journal opened for reading and writing; nothing when it does not exist.
Result<std::optional<fs::UniqueFd>> open_journal(const std::filesystem::path& journal) {
  auto fd = fs::open_data_file(journal, O_RDWR);
  if (fd) return std::optional<fs::UniqueFd>(std::move(fd).value());
  if (fd.error().code == ENOENT) return std::optional<fs::UniqueFd>();
  return fail(fd.error().text);
}

}  // namespace

ordered_json batch_json(const NativeCrashBatch& batch) {
  ordered_json out = ordered_json::object();
  out["batchId"] = batch.batch_id;
  out["lines"] = batch.lines;
  return out;
}

std::filesystem::path batch_path_for(const std::filesystem::path& journal_path) {
  std::filesystem::path path = journal_path;
  path.replace_extension("pending.json");
  return path;
}

std::filesystem::path batch_temp_path_for(const std::filesystem::path& batch_path,
                                          std::string_view batch_id) {
  std::filesystem::path path = batch_path;
  path.replace_extension("pending.tmp." + std::string(batch_id));
  return path;
}

std::string write_crash_batch_json(const NativeCrashBatch& batch) {
  return batch_json(batch).dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

std::size_t remove_stale_batch_temporaries(const std::filesystem::path& journal_path) {
  const std::filesystem::path prefix = batch_temp_path_for(batch_path_for(journal_path), "");
  return fs::remove_files_with_prefix(prefix.parent_path(), prefix.filename().string());
}

Result<NativeCrashBatch> parse_crash_batch(std::string_view bytes) {
  OV_TRY(NativeCrashBatch batch, parse_batch(bytes));
  if (!valid_batch(batch)) return fail(std::string(kBatchInvalid));
  return batch;
}

Result<std::optional<NativeCrashBatch>> read_crash_batch(const std::filesystem::path& path) {
  auto fd = fs::open_data_file(path, O_RDONLY);
  if (!fd) {
    if (fd.error().code == ENOENT) return std::optional<NativeCrashBatch>();
    return fail(fd.error().text);
  }
  auto bytes = fs::read_capped(fd->get(), kBatchFileCap, kBatchOverCap);
  if (!bytes) return fail(bytes.error().text);
  OV_TRY(NativeCrashBatch batch, parse_crash_batch(bytes.value()));
  return std::optional<NativeCrashBatch>(std::move(batch));
}

Status save_crash_batch(const std::filesystem::path& path, const NativeCrashBatch& batch) {
  const std::string text = write_crash_batch_json(batch);
  if (text.size() > kBatchFileCap) return fail(std::string(kBatchOverCap));

  const std::filesystem::path temp = batch_temp_path_for(path, batch.batch_id);
  Status result;
  {
    fs::UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      result = fail(fs::errno_text());
    } else {
      if (auto written = fs::write_all(fd.get(), text); !written) {
        result = fail(written.error().text);
      }
      if (result && ::fsync(fd.get()) != 0) result = fail(fs::errno_text());
      // The batch file appears complete or not at all; link(2) also refuses
      // to replace a batch file that exists.
      if (result && ::link(temp.c_str(), path.c_str()) != 0) result = fail(fs::errno_text());
    }
  }
  (void)::unlink(temp.c_str());
  return result;
}

Result<ordered_json> peek_native_crashes(const std::filesystem::path& data_dir) {
  if (data_dir.empty()) return fail(std::string(kNoDataFolder));
  auto guard = lock_crash_journal();
  const CrashFiles files = crash_files(guard, data_dir);

  OV_TRY(auto held, held_batch(files.batch));
  if (held) return batch_json(*held);

  OV_TRY(auto opened, open_journal(files.journal));
  if (!opened) return ordered_json(nullptr);
  const fs::UniqueFd journal = std::move(*opened);
  OV_TRY(auto tail, read_journal_tail(journal.get()));
  std::vector<std::string> lines = sanitize_journal_lines(tail);
  if (lines.empty()) return ordered_json(nullptr);

  std::array<std::uint8_t, kBatchIdBytes> bytes{};
  // The generator's error code in decimal, as the page has always seen it.
  auto drawn = platform::fill_random(bytes);
  if (!drawn) return fail("OS Error: " + std::to_string(drawn.error().code));
  NativeCrashBatch batch{hex_encode(bytes), std::move(lines)};

  OV_TRY_STATUS(save_crash_batch(files.batch, batch));
  if (::ftruncate(journal.get(), 0) != 0) return fail(fs::errno_text());
  if (::fsync(journal.get()) != 0) return fail(fs::errno_text());
  return batch_json(batch);
}

Result<ordered_json> ack_native_crashes(const std::filesystem::path& data_dir,
                                        std::string_view batch_id) {
  if (data_dir.empty()) return fail(std::string(kNoDataFolder));
  auto guard = lock_crash_journal();
  const CrashFiles files = crash_files(guard, data_dir);

  OV_TRY(auto held, held_batch(files.batch));
  if (!held || held->batch_id != batch_id) return ordered_json(false);
  if (::unlink(files.batch.c_str()) != 0) return fail(fs::errno_text());
  return ordered_json(true);
}

ordered_json take_native_crashes(const std::filesystem::path& data_dir) {
  auto guard = lock_crash_journal();
  if (!guard->path && data_dir.empty()) return ordered_json::array();
  const CrashFiles files = crash_files(guard, data_dir);

  auto journal = fs::open_data_file(files.journal, O_RDWR);
  if (!journal) return ordered_json::array();
  auto tail = read_journal_tail(journal->get());
  if (!tail) return ordered_json::array();
  if (::ftruncate(journal->get(), 0) != 0) return ordered_json::array();
  return ordered_json(tail.value());
}

}  // namespace ov::crash
