// Self-update: the bodies of `check_update`, `install_update`,
// `update_target`, `must_force_update` and `open_update_download`.
//
// A check asks the updater facility (platform/updater.h, built afresh from
// the facility's settings each time) for a newer signed package and parks
// what it found in `PendingUpdate`; an install takes the parked update out,
// downloads, verifies and installs it, and restarts the client. The
// checking and installing flags keep the two apart: a second call of either
// while one runs is refused at once. The mutex is held only for the short
// steps that read or set the fields.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/common/result.h"
#include "platform/shell.h"

namespace ov {

inline constexpr std::string_view kCheckRunning = "проверка обновления уже выполняется";
inline constexpr std::string_view kInstallRunning = "установка обновления уже выполняется";
inline constexpr std::string_view kNothingPending = "нет ожидающего обновления";

// The `UpdateStatus`: currentVersion, availableVersion, notes, minSupported,
// mustUpdate. Rejects with the refusals above or the updater's error text;
// a failed check leaves the parked update as it was. Runs on a task worker.
Result<nlohmann::ordered_json> check_update(shell::App& app,
                                            std::optional<std::string> min_supported);

// Installs the parked update and restarts the client, once the commands
// the page queued on the ordered lane have run (process_end.h); `responder`
// is never answered then. A failure parks the update again (unless a newer check
// filled the slot meanwhile) and rejects with its text. Runs on a task worker.
void install_update(shell::App& app, shell::Responder responder);

// Removes what killed updates left beside the install and in the temporary
// folder (updater::remove_leftovers), on a task worker: off the way to the
// first page.
void clean_up_update_leftovers(shell::App& app);

// ["linux", "x86_64", app_version_string()]: what the page asks the service about.
nlohmann::ordered_json update_target();

// `version_is_less` of `current` (app_version_string() when absent) against
// `min_supported`.
bool must_force_update(const std::optional<std::string>& current, std::string_view min_supported);

// Opens the service's downloads page (fixed at build time) in the browser.
Status open_update_download();

// Release notes as the page shows them: words joined by single spaces, cut
// before their 181st character with "…"; nothing when no word is left.
std::optional<std::string> normalise_release_notes(std::string_view notes);

// Whether the check's outcome forces the update: a candidate, a minimum, the
// current version below it and the candidate's not.
bool must_update(const std::optional<std::string>& candidate_version,
                 const std::optional<std::string>& min_supported, std::string_view current);

}  // namespace ov
