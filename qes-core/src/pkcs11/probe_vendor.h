// ProbeVendor: the vendor hint of a PKCS#11 module, with its words and display names.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dravik_qes_core::pkcs11 {

// No vendor is a value of its own: std::nullopt.
enum class ProbeVendor : std::uint8_t { Akis = 0, Etugra = 1, Turktrust = 2, Eguven = 3, EgmSm = 4 };

// The command-line word of the probe child: "akis", ..., "unknown" for none.
std::string_view probe_vendor_word(std::optional<ProbeVendor> vendor);

// The vendor whose word equals the text exactly (lower case, whole word);
// none for every other text, "unknown" included.
std::optional<ProbeVendor> probe_vendor_from_word(std::string_view word);

// "AKİS (TÜBİTAK)", "E-Tuğra", "TürkTrust", "E-Güven", "EGM-SM"; "PKCS#11 modülü" for none.
std::string_view probe_vendor_display_name(std::optional<ProbeVendor> vendor);

}  // namespace dravik_qes_core::pkcs11
