// The stored web session, read for the page bridge at start-up.
//
// The read is a round trip to the credential store's service, which may
// first have to be started. It runs on a thread of its own while the shell
// is built, and setup waits for it before it makes the main window, but for
// at most `kSessionReadBound`: a service that never answers must not keep
// the client off the screen. (The read has had the shell's build time
// besides, so a machine under load does not lose the session to its own
// slowness.)
//
// When the bound runs out the client starts without the stored session and
// says so in one line on the standard error stream. The page then never saw
// the stored session, so a deletion it asks for does not remove it
// (`withhold_stored_session`, src/lib/services/session.h); an answer that
// comes later is dropped, the session stays stored and the next start reads
// it again. A store that waits for the user (its unlock prompt is up) is
// waited for without a bound, after a line saying so: the user chose a
// locked store and is answering it. When the user dismisses that prompt
// (within the bound or after it) the client starts without the stored
// session as well, withheld from the page's deletions, after one line
// saying so.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ov {

inline constexpr std::chrono::milliseconds kSessionReadBound{3000};

// One read of the seed (JSON text: a string or null) on a thread of its own.
class SessionSeedRead {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `read` now. When no thread can be started, `read` runs here.
  static std::shared_ptr<SessionSeedRead> start(std::function<std::string()> read);

  // The seed, once the read is done; nullopt when `deadline` passed first.
  std::optional<std::string> wait_until(Clock::time_point deadline);
  std::string wait();
  // Gives up on the read: the seed when it came meanwhile, otherwise nullopt,
  // and an answer that comes later is wiped and dropped.
  std::optional<std::string> give_up();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::string> seed;
    bool abandoned = false;
  };
  static void finish(Shared& shared, std::string seed);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// The seed the main window starts with: the read's, waited for at most
// `kSessionReadBound` from now, or longer while `waiting_for_user` holds at
// the bound. When the bound runs out otherwise: "null", the stored
// session withheld from deletion, and one line on the standard error stream.
std::string bounded_session_seed(SessionSeedRead& read,
                                 const std::function<bool()>& waiting_for_user);

}  // namespace ov
