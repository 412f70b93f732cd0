// The comparison of the account holder's name with the common name of a mobile-signature certificate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::mobil {

// Words split at runs of Unicode white space, each upper-cased with the Turkish rules (i → İ, ı → I, full
// mappings otherwise), joined by one space.
std::string normalize_person_name(std::string_view text);

// The certificate's one common name (UTF8String or PrintableString) as it stands, when it equals the
// expected name after both are normalised; none otherwise (no name, two names, another type, no match).
std::optional<std::string> cert_name_matches(std::string_view expected, std::span<const std::uint8_t> cert_der);

}  // namespace dravik_zozo_derez::mobil
