// ProbeVendor: the vendor hint of a PKCS#11 module, with its words and display names.
#include "pkcs11/probe_vendor.h"

#include <array>

namespace dravik_qes_core::pkcs11 {
namespace {

// Maps each vendor to its command-line word and display name through one table, which the three
// lookups search from the top. A missing vendor, or one without a row, gets the fallback text.
struct VendorRow {
  ProbeVendor vendor;
  std::string_view word;
  std::string_view display;
};

// A new enumerator needs a row here and a larger array size; without the row its word is
// "unknown", which reads back as no vendor.
constexpr std::array<VendorRow, 5> kVendors = {{
    {ProbeVendor::Akis, "akis", "AKİS (TÜBİTAK)"},
    {ProbeVendor::Etugra, "etugra", "E-Tuğra"},
    {ProbeVendor::Turktrust, "turktrust", "TürkTrust"},
    {ProbeVendor::Eguven, "eguven", "E-Güven"},
    {ProbeVendor::EgmSm, "egmsm", "EGM-SM"},
}};

}  // namespace

std::string_view probe_vendor_word(std::optional<ProbeVendor> vendor) {
  if (!vendor) return "unknown";
  for (const auto& row : kVendors) {
    if (row.vendor == *vendor) return row.word;
  }
  return "unknown";
}

std::optional<ProbeVendor> probe_vendor_from_word(std::string_view word) {
  for (const auto& row : kVendors) {
    if (row.word == word) return row.vendor;
  }
  return std::nullopt;
}

std::string_view probe_vendor_display_name(std::optional<ProbeVendor> vendor) {
  if (!vendor) return "PKCS#11 modülü";
  for (const auto& row : kVendors) {
    if (row.vendor == *vendor) return row.display;
  }
  return "PKCS#11 modülü";
}

}  // namespace dravik_qes_core::pkcs11
