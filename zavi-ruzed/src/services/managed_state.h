// The shared state objects of the program, kept once per type for the life of
// the process and reached by type from the command bodies.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace dravik_zozo_derez::app {

class StateRegistry {
 public:
  // Registers the object under its type and its type name; a second object of
  // the same type is ignored (false).
  template <class T>
  bool manage(std::string_view type_name, std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = objects_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(object));
    if (inserted) names_.emplace_back(type_name);
    return inserted;
  }

  // The object of that type, or null when none was registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Type names in registration order.
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
  std::vector<std::string> names_;
};

}  // namespace dravik_zozo_derez::app
