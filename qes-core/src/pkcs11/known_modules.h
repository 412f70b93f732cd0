// The fixed list of known vendor PKCS#11 modules per platform, and AKİS recognition by file name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paths/path_classify.h"
#include "pkcs11/probe_vendor.h"

namespace dravik_qes_core::pkcs11 {

struct KnownModule {
  std::string path;  // UTF-8, exactly as listed
  ProbeVendor vendor;
  bool operator==(const KnownModule&) const = default;
};

// A fresh copy of the platform's list, in list order.
std::vector<KnownModule> known_pkcs11_modules(paths::Platform platform);

// The part of the path after its last '/' or '\'; the whole path without
// either; empty when it ends with a separator; none when it is not valid UTF-8.
std::optional<std::string> module_file_name(std::string_view path);

// True when an Akis entry of any platform's list (Windows, macOS, Linux) has
// this file name, ASCII case ignored.
bool is_known_akis_module(std::string_view file_name);

}  // namespace dravik_qes_core::pkcs11
