#include "src/lib/session_seed.h"

#include <cstdio>

#include "platform/credential_store.h"
#include "src/lib/native_thread.h"
#include "src/lib/services/session.h"

namespace ov {
namespace {

constexpr std::size_t kReadThreadStack = 2 * 1024 * 1024;

void wipe(std::string& text) {
  platform::secure_wipe(text.data(), text.size());
  text.clear();
}

}  // namespace

std::shared_ptr<SessionSeedRead> SessionSeedRead::start(std::function<std::string()> read) {
  auto self = std::make_shared<SessionSeedRead>();
  // The thread holds only the shared state, never the read object: it may
  // outlive everything else (a service that never answers), and the process
  // does not wait for it when it ends.
  auto thread = NativeThread::start("ov-session-read", kReadThreadStack,
                                    [shared = self->shared_, read] { finish(*shared, read()); });
  if (!thread) {
    finish(*self->shared_, read());
  } else {
    thread.value().detach();
  }
  return self;
}

void SessionSeedRead::finish(Shared& shared, std::string seed) {
  std::lock_guard lock(shared.mutex);
  if (shared.abandoned) {
    wipe(seed);
    return;
  }
  shared.seed = std::move(seed);
  shared.done.notify_all();
}

std::optional<std::string> SessionSeedRead::wait_until(Clock::time_point deadline) {
  std::unique_lock lock(shared_->mutex);
  if (!shared_->done.wait_until(lock, deadline, [&] { return shared_->seed.has_value(); })) {
    return std::nullopt;
  }
  return shared_->seed;
}

std::string SessionSeedRead::wait() {
  std::unique_lock lock(shared_->mutex);
  shared_->done.wait(lock, [&] { return shared_->seed.has_value(); });
  return *shared_->seed;
}

std::optional<std::string> SessionSeedRead::give_up() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->seed) return shared_->seed;
  shared_->abandoned = true;
  return std::nullopt;
}

namespace {

// What the read met, said once before the window opens: without any
// credential store the page's sign-in cannot outlive the run (said before
// the page's first store is refused); a keyring whose unlock prompt the user
// dismissed keeps the session from the page, which then never saw it, so
// its deletions do not remove it.
std::string say_when_unkept(std::string seed) {
  if (auto reason = unreachable_session_store()) {
    std::fprintf(stderr,
                 "web session cannot be kept: no credential store answers (%s); a sign-in lasts "
                 "until the client quits\n",
                 reason->c_str());
  } else if (session_unlock_dismissed()) {
    withhold_stored_session();
    std::fprintf(stderr,
                 "stored session not read: its keyring stayed locked (the unlock prompt was "
                 "dismissed); starting without it (it stays stored for the next start)\n");
  }
  return seed;
}

}  // namespace

std::string bounded_session_seed(SessionSeedRead& read,
                                 const std::function<bool()>& waiting_for_user) {
  if (auto seed = read.wait_until(SessionSeedRead::Clock::now() + kSessionReadBound)) {
    return say_when_unkept(*std::move(seed));
  }
  if (waiting_for_user && waiting_for_user()) {
    std::fprintf(stderr,
                 "stored session: the credential store is locked; waiting for its unlock prompt "
                 "to be answered before the window opens\n");
    return say_when_unkept(read.wait());
  }
  if (auto seed = read.give_up()) return say_when_unkept(*std::move(seed));
  withhold_stored_session();
  std::fprintf(stderr,
               "stored session not read: the credential store did not answer within %lld s; "
               "starting without it (it stays stored for the next start)\n",
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::seconds>(kSessionReadBound).count()));
  return "null";
}

}  // namespace ov
