/*
 * Opens each optional library at most once per process and finds functions in it by name. A
 * request goes from the enum value to its slot, whose once flag guards the dlopen, and then to
 * dlsym on the stored handle. Handles are never closed here, which keeps the addresses cached by
 * the forwarding functions valid.
 */
#include "platform/lazy/lazy_library.h"

#include <dlfcn.h>

#include <array>
#include <mutex>

namespace dravik_platform::lazy {

namespace {

struct Slot {
  const char* default_file;
  std::string file;      // set_library_file, when given before the first use
  std::once_flag once;
  void* handle = nullptr;
};

// In the order of the enum Library, whose value is the index: Pcsc is 4 and gives
// libpcsclite.so.1. A new library needs its entry at the same place in both, and the array size
// raised.
std::array<Slot, 6>& slots() {
  static std::array<Slot, 6> s{{{"libcurl.so.4", {}, {}, nullptr},
                                {"libcairo.so.2", {}, {}, nullptr},
                                {"libgio-2.0.so.0", {}, {}, nullptr},
                                {"libsecret-1.so.0", {}, {}, nullptr},
                                {"libpcsclite.so.1", {}, {}, nullptr},
                                {"libfreetype.so.6", {}, {}, nullptr}}};
  return s;
}

std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

Slot& slot(Library library) { return slots()[static_cast<std::size_t>(library)]; }

void* handle_of(Library library) {
  Slot& s = slot(library);
  // A failed dlopen counts as done as well: the handle stays null and no later call tries again.
  std::call_once(s.once, [&s] {
    std::string file;
    {
      // Held only while the name is copied, so a slow dlopen does not block library_file or
      // set_library_file.
      std::lock_guard lock(file_mutex());
      file = s.file.empty() ? s.default_file : s.file;
    }
    // Local: the library's names serve only the forwarding definitions, never other libraries.
    s.handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  });
  return s.handle;
}

}  // namespace

bool available(Library library) { return handle_of(library) != nullptr; }

void* function(Library library, const char* name) {
  void* handle = handle_of(library);
  // Null stands for a missing library and for a missing name alike; available tells them apart.
  return handle == nullptr ? nullptr : ::dlsym(handle, name);
}

std::string library_file(Library library) {
  std::lock_guard lock(file_mutex());
  const Slot& s = slot(library);
  return s.file.empty() ? s.default_file : s.file;
}

void set_library_file(Library library, std::string file) {
  std::lock_guard lock(file_mutex());
  slot(library).file = std::move(file);
}

}  // namespace dravik_platform::lazy
