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
