// ASiC containers: an ASiC-S container with one CAdES signature over one data file, and a container with one
// XAdES signature file holding one signature over its data files, are verified; the other shapes, an ASiC-E
// CAdES container among them whatever its number of data files, are refused with a note.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "verify/package_resolver.h"
#include "verify/report.h"
#include "verify/verify_context.h"
#include "verify/zip_reader.h"

namespace dravik_qes_core::verify {

inline constexpr std::uint64_t kAsicMaxEntries = 4096;
inline constexpr std::uint64_t kAsicMaxBytes = 536870912;
inline constexpr std::uint64_t kAsicXadesNodeLimit = 500000;

bool is_asic_cades_signature_name(std::string_view name);
bool is_asic_xades_signature_name(std::string_view name);
bool is_asic_data_name(std::string_view name);
// The members under META-INF/ that the container format names: the folder itself, the signature files, the
// ASiC manifests and the package manifest. Every other one is reported as not signed.
bool is_asic_named_meta_member(std::string_view name);
// "META-INF/ASiCManifest..." (the part after the folder without regard to ASCII case).
bool is_asic_manifest_name(std::string_view name);
// The `mimetype` member's content names ASiC-E (blanks around it and ASCII case aside).
bool is_asic_e_mimetype(std::string_view content);

// The data files as the package a XAdES reference may name, in their order (views of `data`); the
// references resolve through resolve_package_reference.
std::vector<PackageEntry> asic_data_entries(const std::vector<const ZipEntry*>& data);

VerifyReport verify_asic(std::string_view container, const VerifyContext& context);

}  // namespace dravik_qes_core::verify
