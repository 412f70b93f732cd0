// The redaction of personal data from every free text that leaves the system
// check (rows, the text report, the support bundle, crash reports).
#pragma once

#include <string>
#include <string_view>

#include "report/pattern.h"

namespace dravik_sistem_kontrol::report {

// The fixed patterns, compiled once per process on first use.
const Pattern& url_credential_pattern();
const Pattern& user_folder_pattern();
const Pattern& file_name_pattern();
const Pattern& email_pattern();
const Pattern& dn_attribute_pattern();
// Shared with the card-software failure summary.
const Pattern& ckr_name_pattern();
const Pattern& exit_code_pattern();
const Pattern& signal_pattern();

// URL credentials, user-folder names, file names in paths, e-mail addresses,
// certificate name attributes and identity numbers masked, in that order.
// Never fails.
std::string report_redact(std::string_view text);

}  // namespace dravik_sistem_kontrol::report
