# Every external library comes from a Debian package; see scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
find_package(GTest REQUIRED)
# PKCS#11 types and constants (the header only; modules are loaded at run time).
pkg_check_modules(P11KIT REQUIRED IMPORTED_TARGET p11-kit-1)
# Regular expressions of the report redaction and the crash-report scrubber.
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# Reader status through the PC/SC daemon (child mode only).
pkg_check_modules(PCSCLITE REQUIRED IMPORTED_TARGET libpcsclite)
# ZIP writing (support bundle) and HTTP (crash reports).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(CURL REQUIRED)
