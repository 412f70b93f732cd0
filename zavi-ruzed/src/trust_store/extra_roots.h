// The split of the folder's root files into approved anchors, unapproved files and refused approvals,
// and the approved anchors of the data folder for the rest of the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "trust/chain.h"
#include "trust_store/scan.h"

namespace dravik_zozo_derez::trust_store {

enum class ExtraRootRefusal : std::uint8_t {
  Bundled = 0,  // one of the embedded anchors or intermediates
  NotCa = 1,    // not allowed to sign certificates
};

// "Bundled", "NotCa".
std::string_view extra_root_refusal_name(ExtraRootRefusal reason);

struct RefusedRoot {
  std::string file_name;
  dravik_qes_core::trust::Der der;
  ExtraRootRefusal reason = ExtraRootRefusal::NotCa;
};

// Each list in scan order.
struct ExtraRoots {
  std::vector<RootFile> approved;    // approved and usable as anchors
  std::vector<RootFile> unapproved;  // digest not in the approved list
  std::vector<RefusedRoot> refused;  // approved but not used
};

ExtraRoots load_extra_roots(const std::filesystem::path& folder);

// The approved anchors of the data folder's trusted-roots folder, in scan order; empty when
// there is no data folder. Rereads the folder and the list on every call.
std::vector<dravik_qes_core::trust::Der> approved_extra_root_ders();

}  // namespace dravik_zozo_derez::trust_store
