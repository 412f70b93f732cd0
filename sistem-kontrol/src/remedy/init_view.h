// What the system-check page gets when it opens: the eleven steps with their
// labels, the first-run flag, the fixed texts that name the product's web
// domain, and the help on a locked PIN.
#pragma once

#include <string>
#include <string_view>

#include "json/strict.h"
#include "remedy/places.h"

namespace dravik_sistem_kontrol::remedy {

inline constexpr const char* kWindowTitle = "Sistem Kontrolü";
inline constexpr const char* kBusyText = "Kontrol zaten sürüyor.";

// The domain with its first letter as a Turkish capital: a leading "i" becomes "İ".
std::string capitalised_domain(std::string_view domain);

// {"rows":[{"id","label"}...],"firstRun","title","screenNote","supportReportNote","busyMessage",
//  "networkNotice","pinRecovery"}.
dravik_qes_core::json::Value system_check_init_view(bool first_run, const ProductPlaces& places);

}  // namespace dravik_sistem_kontrol::remedy
