#include "src/lib/services/update.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "base/version/unicode.h"
#include "base/version/version.h"
#include "config/build_settings.h"
#include "platform/plugins/facilities.h"
#include "platform/process_launcher.h"
#include "platform/updater.h"
#include "src/lib/services/pending_update.h"
#include "src/lib/services/process_end.h"
#include "src/lib/services/session.h"

namespace ov {
namespace {

using nlohmann::ordered_json;

constexpr std::size_t kNotesLimit = 180;  // characters before the "…"

// Clears one of PendingUpdate's flags when the task ends, however it ends;
// `clear` does it earlier, before the command answers.
class FlagGuard {
 public:
  FlagGuard(PendingUpdate& pending, bool PendingUpdate::*flag) : pending_(pending), flag_(flag) {}
  ~FlagGuard() { clear(); }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;
  void clear() {
    if (flag_ == nullptr) return;
    std::lock_guard lock(pending_.mutex);
    pending_.*flag_ = false;
    flag_ = nullptr;
  }

 private:
  PendingUpdate& pending_;
  bool PendingUpdate::*flag_;
};

// Sets `flag` unless a check or an install already runs.
Status claim(PendingUpdate& pending, bool PendingUpdate::*flag) {
  std::lock_guard lock(pending.mutex);
  if (pending.checking) return fail(std::string(kCheckRunning));
  if (pending.installing) return fail(std::string(kInstallRunning));
  pending.*flag = true;
  return ok_status();
}

std::filesystem::path running_program() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

Result<std::unique_ptr<updater::Updater>> build_updater(shell::App& app) {
  OV_TRY(nlohmann::json settings, plugins::updater_settings(app));
  updater::Installation installation;
  installation.target = std::string(kDesktopOs);
  installation.arch = std::string(kDesktopArch);
  installation.current_version = app_version_string();
  installation.folder = app.resource_dir();
  installation.program = running_program().filename().string();
  return updater::Updater::build(settings, std::move(installation));
}

ParkedUpdate parked(updater::Candidate candidate) {
  ParkedUpdate update;
  update.version = std::move(candidate.version);
  update.notes = std::move(candidate.notes);
  update.download_url = std::move(candidate.download_url);
  update.signature = std::move(candidate.signature);
  update.facility_data = nlohmann::json::object();
  if (candidate.pub_date) update.facility_data["pub_date"] = *candidate.pub_date;
  return update;
}

updater::Candidate candidate_of(const ParkedUpdate& update) {
  updater::Candidate candidate;
  candidate.version = update.version;
  candidate.notes = update.notes;
  candidate.download_url = update.download_url;
  candidate.signature = update.signature;
  if (auto date = update.facility_data.find("pub_date");
      date != update.facility_data.end() && date->is_string()) {
    candidate.pub_date = date->get<std::string>();
  }
  return candidate;
}

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

std::optional<std::string> normalise_release_notes(std::string_view notes) {
  std::string out;
  std::size_t count = 0;
  bool gap = false;  // a word ended since the last character written
  bool cut = false;
  while (!notes.empty()) {
    auto decoded = unicode::decode_first(notes);
    // A byte that is not UTF-8 counts as one character of a word.
    std::size_t length = decoded ? decoded->length : 1;
    if (decoded && unicode::is_white_space(decoded->code_point)) {
      gap = !out.empty();
    } else {
      // The joining space and this character; a space written just before
      // the cut would go again with the trailing white space.
      if (count + (gap ? 2 : 1) > kNotesLimit) {
        cut = true;
        break;
      }
      if (gap) {
        out += ' ';
        ++count;
        gap = false;
      }
      out.append(notes.substr(0, length));
      ++count;
    }
    notes.remove_prefix(length);
  }
  if (cut) out += "…";
  if (out.empty()) return std::nullopt;
  return out;
}

bool must_update(const std::optional<std::string>& candidate_version,
                 const std::optional<std::string>& min_supported, std::string_view current) {
  return candidate_version && min_supported && version_is_less(current, *min_supported) &&
         !version_is_less(*candidate_version, *min_supported);
}

Result<ordered_json> check_update(shell::App& app, std::optional<std::string> min_supported) {
  PendingUpdate& pending = app.state<PendingUpdate>();
  OV_TRY_STATUS(claim(pending, &PendingUpdate::checking));
  FlagGuard checking(pending, &PendingUpdate::checking);

  const std::string current = app_version_string();
  OV_TRY(auto updater, build_updater(app));
  OV_TRY(std::optional<updater::Candidate> candidate, updater->check());

  std::optional<std::string> available;
  std::optional<std::string> notes;
  if (candidate) {
    available = candidate->version;
    if (candidate->notes) notes = normalise_release_notes(*candidate->notes);
  }
  {
    std::lock_guard lock(pending.mutex);
    if (!pending.installing) {
      pending.slot.reset();
      if (candidate) pending.slot = parked(std::move(*candidate));
    }
  }

  ordered_json status = ordered_json::object();
  status["currentVersion"] = current;
  status["availableVersion"] = text_or_null(available);
  status["notes"] = text_or_null(notes);
  status["minSupported"] = text_or_null(min_supported);
  status["mustUpdate"] = must_update(available, min_supported, current);
  checking.clear();
  return status;
}

void install_update(shell::App& app, shell::Responder responder) {
  PendingUpdate& pending = app.state<PendingUpdate>();
  std::optional<ParkedUpdate> update;
  {
    std::lock_guard lock(pending.mutex);
    if (pending.checking) return responder.reject(std::string(kCheckRunning));
    if (pending.installing) return responder.reject(std::string(kInstallRunning));
    update = std::exchange(pending.slot, std::nullopt);
    if (!update) return responder.reject(std::string(kNothingPending));
    pending.installing = true;
  }
  FlagGuard installing(pending, &PendingUpdate::installing);

  auto installed = [&]() -> Status {
    OV_TRY(auto updater, build_updater(app));
    // An install the updater must not replace is refused before the download.
    OV_TRY_STATUS(updater->installable());
    OV_TRY(updater::Package package, updater->download(candidate_of(*update)));
    return updater->install(package);
  }();
  if (!installed) {
    {
      std::lock_guard lock(pending.mutex);
      if (!pending.slot) pending.slot = std::move(update);
    }
    installing.clear();
    return responder.reject(std::move(installed).error());
  }
  {
    std::lock_guard lock(pending.mutex);
    pending.restarting = std::move(responder);
  }
  installing.clear();
  restart_client(app);
}

void clean_up_update_leftovers(shell::App& app) {
  app.tasks().spawn([folder = app.resource_dir()] { updater::remove_leftovers(folder); });
}

ordered_json update_target() {
  return ordered_json::array(
      {std::string(kDesktopOs), std::string(kDesktopArch), app_version_string()});
}

bool must_force_update(const std::optional<std::string>& current, std::string_view min_supported) {
  return version_is_less(current ? *current : app_version_string(), min_supported);
}

Status open_update_download() {
  return platform::open_in_browser(std::string(build::kProductionOrigin) + "/downloads");
}

}  // namespace ov
