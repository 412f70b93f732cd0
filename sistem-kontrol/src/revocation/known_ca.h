// The certificate authorities (ESHS) whose revocation servers the program is willing to contact: their
// domains, the host rule over them, and the servers probed when the cards' certificates name none.
#pragma once

#include <array>
#include <string_view>

namespace dravik_sistem_kontrol::revocation {

inline constexpr std::array<std::string_view, 7> kKnownCaDomains = {
    "kamusm.gov.tr", "e-tugra.com.tr", "e-tugra.com", "turktrust.com.tr", "e-guven.com", "e-imzatr.com", "egm.gov.tr",
};

// OCSP responders and CRL distribution points of those authorities, in probing order.
inline constexpr std::array<std::string_view, 14> kFallbackRevocationHosts = {
    "depo.kamusm.gov.tr",    "nesocsp.kamusm.gov.tr", "crl.e-tugra.com",  "ocsp.e-tugra.com",
    "crl.e-tugra.com.tr",    "crl.turktrust.com.tr",  "ocsp.turktrust.com.tr", "crl.e-guven.com",
    "ocsp.e-guven.com",      "crl.e-imzatr.com",      "ocsp.e-imzatr.com", "crl.egm.gov.tr",
    "ocsp.egm.gov.tr",       "ocsp.kamusm.gov.tr",
};

// True when the host, with ASCII capitals lowered and nothing trimmed, is a known domain or ends with "."
// and a known domain. A plain function: also the host rule of verification's online revocation fetch.
bool is_known_ca_host(std::string_view host);

}  // namespace dravik_sistem_kontrol::revocation
