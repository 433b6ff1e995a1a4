// Crash batches: how the crash journal's lines reach the page.
//
// `peek_native_crashes` moves the journal's lines into an identified batch,
// `client_crashes.pending.json` beside the journal, and hands it to the page
// again and again until `ack_native_crashes` names its id; so lines are
// delivered at least once. `take_native_crashes` hands the lines over at once
// and keeps nothing.
//
// Per data folder the journal and the batch file move through three states:
// idle (journal empty or missing, no batch), lines waiting (journal holds
// lines, no batch) and batch held (a batch file; the journal may collect new
// lines meanwhile). The batch file exists complete and flushed or not at all:
// it is a second hard link to a temporary file that was written and flushed
// first (`<batch path minus its extension>.pending.tmp.<id>`).
//
// A batch file that cannot be read (not JSON, over its cap, invalid, not a
// regular file) is moved aside to "client_crashes.pending.json.bad", kept
// for inspection, and the commands go on as if there were none: otherwise
// it would block the journal's lines for good. A save killed half-way leaves
// its temporary file; the next start removes those
// (`remove_stale_batch_temporaries`).
//
// All three commands run on the main thread and hold the journal lock
// (crash_journal.h) while they work, excluding each other and the panic hook.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/common/result.h"

namespace ov::crash {

inline constexpr std::size_t kBatchFileCap = 332096;  // bytes of the batch file at most
inline constexpr std::size_t kBatchIdBytes = 16;      // random bytes of an id
inline constexpr std::size_t kBatchMaxLines = 20;

inline constexpr std::string_view kBatchOverCap = "native crash journal over cap";
inline constexpr std::string_view kBatchInvalid = "invalid native crash journal";
inline constexpr std::string_view kNoDataFolder = "client data folder is unavailable";

struct NativeCrashBatch {
  std::string batch_id;            // 32 hexadecimal digits (written in lower case)
  std::vector<std::string> lines;  // 1 to 20 lines of 1 to 8,192 bytes
  friend bool operator==(const NativeCrashBatch&, const NativeCrashBatch&) = default;
};

// {"batchId": ..., "lines": [...]}, keys in this order (the page's object).
nlohmann::ordered_json batch_json(const NativeCrashBatch& batch);

// The batch file beside a journal: its extension replaced by "pending.json"
// ("client_crashes.log" gives "client_crashes.pending.json").
std::filesystem::path batch_path_for(const std::filesystem::path& journal_path);
// The temporary file of a save: the batch path's extension replaced by
// "pending.tmp." and the id.
std::filesystem::path batch_temp_path_for(const std::filesystem::path& batch_path,
                                          std::string_view batch_id);

// Removes the temporary files of batch saves beside `journal_path` that a
// kill interrupted; returns how many went.
std::size_t remove_stale_batch_temporaries(const std::filesystem::path& journal_path);

// The compact JSON form of the batch file: no blanks, keys batchId then lines.
std::string write_crash_batch_json(const NativeCrashBatch& batch);

// The batch record in a batch file's bytes, checked: the JSON reader's
// message when it is not a batch object (or the array [batchId, lines]),
// "invalid native crash journal" when its id or lines break the rules. Pure:
// `read_crash_batch` reads the file and calls this.
Result<NativeCrashBatch> parse_crash_batch(std::string_view bytes);

// The held batch; nothing when there is no batch file. Fails with the
// system's text, with "not a regular file" or "is a symbolic link" for
// anything but a regular file, with "native crash journal over cap" for a
// file of 332,097 bytes or more (not parsed), and as `parse_crash_batch`.
Result<std::optional<NativeCrashBatch>> read_crash_batch(const std::filesystem::path& path);

// Writes the batch file through a flushed temporary file and a hard link. Fails
// when the batch file already exists, when its text would exceed the cap,
// and with the system's text of any step; the temporary file is removed
// whatever happened (a stale one from an earlier failure included).
Status save_crash_batch(const std::filesystem::path& path, const NativeCrashBatch& batch);

// The commands, given the client data folder (empty when it cannot be
// resolved). The journal is the stored journal path when setup stored one,
// else `client_crashes.log` in `data_dir`.
//
// `peek_native_crashes`: the held batch; or a new batch made of the journal's
// sanitised lines (the journal is then emptied and flushed); or null when
// there are none. A drawing failure of the random generator rejects with
// "OS Error: " and the generator's error code in decimal.
Result<nlohmann::ordered_json> peek_native_crashes(const std::filesystem::path& data_dir);
// `ack_native_crashes`: true when the held batch has exactly this id (same
// bytes; the batch file is deleted), false otherwise.
Result<nlohmann::ordered_json> ack_native_crashes(const std::filesystem::path& data_dir,
                                                  std::string_view batch_id);
// `take_native_crashes`: the journal's lines at once (the journal is emptied);
// the empty array on any failure. Never touches the batch file.
nlohmann::ordered_json take_native_crashes(const std::filesystem::path& data_dir);

}  // namespace ov::crash
