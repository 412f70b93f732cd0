// The local role key "audit-role.key": loaded when present, created exclusively when not.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <openssl/crypto.h>

#include "app_dirs/atomic_write.h"
#include "app_dirs/data_dir.h"
#include "audit/role_fields.h"
#include "platform/secure_random.h"

namespace dravik_qes_core::audit {
namespace {

constexpr const char* kKeyName = "audit-role.key";

// Exactly 32 bytes, or nothing: a file of any other length is not a key.
std::optional<RoleKey> read_key(const std::filesystem::path& path) {
  auto bytes = app_dirs::read_file_bytes(path);
  if (!bytes) return std::nullopt;
  std::optional<RoleKey> out;
  if (bytes->size() == RoleKey{}.size()) {
    out.emplace();
    std::copy(bytes->begin(), bytes->end(), reinterpret_cast<char*>(out->data()));
  }
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return out;
}

}  // namespace

RoleKeyResult audit_role_key(const std::filesystem::path& dir) {
  const auto path = dir / kKeyName;
  RoleKeyResult result;

  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    // An existing file is never replaced, whatever it holds.
    if (auto key = read_key(path)) {
      result.status = RoleKeyStatus::Loaded;
      result.key = *key;
    }
    return result;
  }

  RoleKey drawn{};
  if (!dravik_platform::secure_random(drawn)) return result;
  if (!app_dirs::ensure_data_dir(dir)) {
    OPENSSL_cleanse(drawn.data(), drawn.size());
    return result;
  }

  // Written beside the key under a per-process name, then linked into place:
  // link(2) fails with EEXIST when another process got there first, so a key
  // file, once there, is never overwritten.
  auto tmp = path;
  tmp += ".tmp." + std::to_string(::getpid());
  bool linked_or_exists = false;
  auto written = app_dirs::write_new_synced(
      tmp, std::string_view(reinterpret_cast<const char*>(drawn.data()), drawn.size()), 0600);
  if (written) {
    linked_or_exists = ::link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST;
  }
  ::unlink(tmp.c_str());
  if (!linked_or_exists) {
    OPENSSL_cleanse(drawn.data(), drawn.size());
    return result;
  }

  if (auto key = read_key(path)) {
    result.status = *key == drawn ? RoleKeyStatus::Created : RoleKeyStatus::Loaded;
    result.key = *key;
  }
  OPENSSL_cleanse(drawn.data(), drawn.size());
  return result;
}

}  // namespace dravik_qes_core::audit
