// The scan of the trusted-roots folder: which entries are root files and which of them hold a certificate.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "trust/chain.h"

namespace dravik_zozo_derez::trust_store {

// At most this many root files are evaluated per scan.
inline constexpr std::size_t kMaxRootFiles = 64;
// A root file larger than this is skipped.
inline constexpr std::size_t kRootFileLimit = 262144;

struct RootFile {
  std::string file_name;
  dravik_qes_core::trust::Der der;
};

// Paths of the folder's direct entries named *.crt, *.pem or *.der (any ASCII case), sorted by
// path bytes; empty when the folder cannot be read.
std::vector<std::filesystem::path> list_root_files(const std::filesystem::path& folder);

// The readable root files, approved names first when the folder holds more than the scan evaluates.
// Each file that cannot be used is skipped with a warning that does not name it.
std::vector<RootFile> scan_extra_roots(const std::filesystem::path& folder);

}  // namespace dravik_zozo_derez::trust_store
