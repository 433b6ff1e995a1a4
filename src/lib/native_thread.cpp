#include "src/lib/native_thread.h"

#include <cstring>
#include <memory>

#include "base/common/panic.h"

namespace ov {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  set_current_thread_name(start->name);
  install_signal_stack();
  start->body();
  return nullptr;
}

std::string system_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text (maybe not in `buf`).
  return std::string(::strerror_r(code, buf, sizeof buf));
}

}  // namespace

Result<NativeThread> NativeThread::start(std::string name, std::size_t stack_bytes,
                                         std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) return fail(system_error_text(rc));
  struct AttrGuard {
    pthread_attr_t* a;
    ~AttrGuard() { ::pthread_attr_destroy(a); }
  } guard{&attr};
  if (int rc = ::pthread_attr_setstacksize(&attr, stack_bytes); rc != 0)
    return fail(system_error_text(rc));
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
  NativeThread thread;
  if (int rc = ::pthread_create(&thread.handle_, &attr, &thread_main, start.get()); rc != 0)
    return fail(system_error_text(rc));
  start.release();  // owned by the new thread now
  thread.joinable_ = true;
  return thread;
}

NativeThread::~NativeThread() { detach(); }

void NativeThread::join() {
  if (!joinable_) return;
  joinable_ = false;
  if (int rc = ::pthread_join(handle_, nullptr); rc != 0)
    panic("cannot join thread: " + system_error_text(rc));
}

void NativeThread::detach() {
  if (!joinable_) return;
  joinable_ = false;
  ::pthread_detach(handle_);
}

}  // namespace ov
