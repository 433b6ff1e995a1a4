// Managed state: one object per type, registered at start-up and looked up by
// type for the life of the process. A second registration of a type, or a
// lookup of a type never registered, is a fatal error naming the type.
//
// An object whose work goes on off the thread that calls it (a thread of its
// own, or jobs on the task runtime) has a member `void stop()`: it ends that
// work, waiting for a thread of its own to end. `stop_all` asks every such
// object, last registered first, before anything the threads use goes away:
// the registry's destructor does, and so does a backend before it takes its
// app down. The objects stay usable afterwards.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "base/common/panic.h"

namespace ov {

template <class T>
std::string type_name() {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled != nullptr) ? demangled : typeid(T).name();
  std::free(demangled);
  return name;
}

class StateRegistry {
 public:
  // Registration happens before the event loop starts (single-threaded);
  // lookups afterwards only read the map, so no lock is needed.
  template <class T>
  T& manage(std::unique_ptr<T> object) {
    auto [it, inserted] = objects_.try_emplace(std::type_index(typeid(T)));
    if (!inserted) panic("state for type " + type_name<T>() + " is already managed");
    T* raw = object.get();
    it->second = std::shared_ptr<void>(std::move(object));
    order_.push_back(type_name<T>());
    if constexpr (requires(T & t) { t.stop(); }) stops_.push_back([raw] { raw->stop(); });
    return *raw;
  }

  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;
  ~StateRegistry() { stop_all(); }

  // Stops the work of every object that has `stop()`, last registered first
  // (see the file comment). Idempotent when each `stop` is.
  void stop_all() {
    for (auto it = stops_.rbegin(); it != stops_.rend(); ++it) (*it)();
  }

  template <class T, class... Args>
  T& emplace(Args&&... args) {
    return manage<T>(std::make_unique<T>(std::forward<Args>(args)...));
  }

  template <class T>
  T& get() const {
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) panic("state() called before manage() for " + type_name<T>());
    return *static_cast<T*>(it->second.get());
  }

  template <class T>
  T* try_get() const {
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // Type names in registration order.
  const std::vector<std::string>& registration_order() const { return order_; }

 private:
  std::map<std::type_index, std::shared_ptr<void>> objects_;
  std::vector<std::string> order_;
  std::vector<std::function<void()>> stops_;  // in registration order
};

}  // namespace ov
