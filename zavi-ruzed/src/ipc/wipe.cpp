#include "ipc/wipe.h"

#include <openssl/crypto.h>

namespace dravik_zozo_derez::ipc {

void wipe(std::string& text) {
  // The whole capacity: a shorter text may have held a longer one before.
  text.resize(text.capacity());
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void wipe(dravik_qes_core::json::Value& value) {
  using Value = dravik_qes_core::json::Value;
  if (value.is_string()) {
    wipe(value.get_ref<Value::string_t&>());
  } else if (value.is_array()) {
    for (auto& item : value) wipe(item);
  } else if (value.is_object()) {
    for (auto& item : value) wipe(item);
  }
  value = nullptr;
}

}  // namespace dravik_zozo_derez::ipc
