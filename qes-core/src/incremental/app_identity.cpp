/*
 * Holds one program identity for the whole process behind a mutex; the first value set stays, and
 * readers get their own copy.
 */
#include "incremental/app_identity.h"

#include <mutex>

namespace dravik_qes_core::incremental {

namespace {
std::mutex g_mutex;
std::optional<AppIdentity> g_identity;
}  // namespace

void set_app_identity(AppIdentity identity) {
  std::lock_guard lock(g_mutex);
  if (!g_identity) g_identity = std::move(identity);
}

std::optional<AppIdentity> app_identity() {
  std::lock_guard lock(g_mutex);
  return g_identity;
}

}  // namespace dravik_qes_core::incremental
