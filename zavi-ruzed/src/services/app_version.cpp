// The two version cells: written once by the windowed start-up, read from any
// thread (the crash hook included), so they are lock-free.
#include "services/app_version.h"

#include <atomic>

#include "incremental/app_identity.h"

namespace dravik_zozo_derez::app {

namespace {

struct Cells {
  std::string version;
};

std::atomic<const Cells*> g_cells{nullptr};

}  // namespace

void set_app_version(const std::string& version) {
  if (g_cells.load(std::memory_order_acquire) != nullptr) return;
  // Lives until the process ends; a lost race frees its own copy.
  auto* cells = new Cells{version};
  const Cells* expected = nullptr;
  if (!g_cells.compare_exchange_strong(expected, cells, std::memory_order_acq_rel)) {
    delete cells;
    return;
  }
  // PROP_BUILD_APP lives with the signing engine, which writes it into every
  // signature dictionary; it is set from the same version, once.
  dravik_qes_core::incremental::set_app_identity({kPropBuildAppName, version});
}

std::optional<std::string> app_version() {
  const Cells* cells = g_cells.load(std::memory_order_acquire);
  if (!cells) return std::nullopt;
  return cells->version;
}

std::string app_version_or_unknown() {
  auto v = app_version();
  return v && !v->empty() ? *v : std::string(kUnknownVersionText);
}

std::optional<std::pair<std::string, std::string>> prop_build_app() {
  auto identity = dravik_qes_core::incremental::app_identity();
  if (!identity) return std::nullopt;
  return std::make_pair(identity->name, identity->version);
}

}  // namespace dravik_zozo_derez::app
