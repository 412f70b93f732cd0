// Settings fixed when the program is built: the maker's web domain and the
// crash-report endpoint. Each can be replaced with a compile definition.
#pragma once

#include <string_view>

namespace dravik_zozo_derez::app {

#ifndef DRAVIK_MAKER_WEB_DOMAIN
#define DRAVIK_MAKER_WEB_DOMAIN "dravik.com"
#endif
#ifndef DRAVIK_MAKER_WEB_NAME
#define DRAVIK_MAKER_WEB_NAME "Dravik.com"
#endif
#ifndef DRAVIK_CRASH_REPORT_DSN
#define DRAVIK_CRASH_REPORT_DSN "https://5d0f2c8e9a4b4e61b7c3a1f08e6d2b94@hata.dravik.com/3"
#endif

// The only domain whose links the pages may open (and its subdomains).
inline constexpr std::string_view kMakerWebDomain = DRAVIK_MAKER_WEB_DOMAIN;
// The same domain written as a proper name, for Turkish sentences.
inline constexpr std::string_view kMakerWebName = DRAVIK_MAKER_WEB_NAME;
// The crash-report server: https, a 32-digit public key, the project number.
inline constexpr std::string_view kCrashReportDsn = DRAVIK_CRASH_REPORT_DSN;

}  // namespace dravik_zozo_derez::app
