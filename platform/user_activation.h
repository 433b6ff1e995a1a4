// What a window counts as the user's own action, for the things a page may
// do only then (capture the microphone or the camera, save a file), and the
// gate every capture start of a web view passes. Portable: a backend feeds
// in the user's input, the permission handler's decisions and the capture
// starts it sees, and acts on the answers.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/shell.h"

namespace ov::shell {

// The clock the windows measure the user's activation and their capture
// grants on: the monotonic clock, unless a test has put a clock of its own
// in its place (it then decides how much time passes between an input and
// a request). Read on the main thread.
struct ActivationClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr bool is_steady = true;
  using Source = time_point (*)();

  static time_point now() {
    const Source source = source_.load(std::memory_order_relaxed);
    return source != nullptr ? source() : std::chrono::steady_clock::now();
  }
  // Tests only: `source` in place of the monotonic clock (nullptr: back to it).
  static void set_source_for_testing(Source source) {
    source_.store(source, std::memory_order_relaxed);
  }

 private:
  static inline std::atomic<Source> source_{nullptr};
};

// How long after the user's input a page's request counts as the user's.
// Browsers give a page's call five seconds after the input (the web's
// transient activation); WebKitGTK hands the shell a microphone request only
// once it has listed the capture devices, which on the first request after
// GStreamer's plugin registry changed took up to seven seconds, hence the
// other five.
inline constexpr std::chrono::seconds kUserActivation{10};

// The user's last input in a window. Before the first one there is none
// (the monotonic clock's zero is the machine's start, not an input).
class UserActivation {
 public:
  void note_input(ActivationClock::time_point at) {
    last_ = at;
    used_ = false;
  }
  // Within kUserActivation of the last input.
  bool active(ActivationClock::time_point now) const {
    return last_ && now - *last_ < kUserActivation;
  }
  // Active and not yet taken: true once per input.
  bool take(ActivationClock::time_point now) {
    if (!active(now) || used_) return false;
    used_ = true;
    return true;
  }

 private:
  std::optional<ActivationClock::time_point> last_;
  bool used_ = false;
};

// Every start of a capture (microphone, camera, screen) in a web view must
// follow a decision of the window's permission handler made for it. A web
// view may ask only once: WebKitGTK asks for a document's first request and
// grants the later ones of that document, and those of the next document
// after a reload, by itself. So the backend tells the gate each request the
// handler allowed and each capture that starts; a start that no such
// decision covers is put to the handler as the request the web view did not
// make, and a start the handler does not allow then is stopped.
class CaptureGate {
 public:
  // How long an allowed request covers the capture it asked for: the
  // capture starts once the device is open, a moment after the decision.
  static constexpr std::chrono::seconds kGrantLife{30};

  // The handler allowed a request for `kinds` at `at`: the next start of
  // each of them within kGrantLife is covered.
  void allowed(const std::vector<PermissionKind>& kinds, ActivationClock::time_point at) {
    for (PermissionKind kind : kinds) {
      ended(kind);
      grants_.push_back({kind, at});
    }
  }

  // The capture of `kind` ended, or the backend cannot see the start of the
  // next one (the device is capturing already): nothing allowed before
  // covers a later start.
  void ended(PermissionKind kind) {
    std::erase_if(grants_, [kind](const Grant& g) { return g.kind == kind; });
  }

  // A new document: nothing allowed for the one before covers its captures.
  void new_document() { grants_.clear(); }

  // A capture of `kind` started at `now`: true when it may go on, because an
  // allowed request covers it (and is used up by it) or because `ask` (the
  // handler, on a request for `kind` as of now) allows it.
  template <class Ask>
  bool may_start(PermissionKind kind, ActivationClock::time_point now, Ask&& ask) {
    std::erase_if(grants_, [now](const Grant& g) { return now - g.at >= kGrantLife; });
    auto grant = std::find_if(grants_.begin(), grants_.end(),
                              [kind](const Grant& g) { return g.kind == kind; });
    if (grant != grants_.end()) {
      grants_.erase(grant);
      return true;
    }
    return ask() == PermissionDecision::allow;
  }

 private:
  struct Grant {
    PermissionKind kind;
    ActivationClock::time_point at;
  };
  std::vector<Grant> grants_;
};

}  // namespace ov::shell
