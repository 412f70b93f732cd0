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
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# D-Bus calls to the desktop's file manager (bulk reveal).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# Reader status through the PC/SC daemon (child mode only).
pkg_check_modules(PCSCLITE REQUIRED IMPORTED_TARGET libpcsclite)
# ZIP writing (support bundle) and HTTP (crash reports).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# The verification child's system-call filter.
pkg_check_modules(LIBSECCOMP REQUIRED IMPORTED_TARGET libseccomp)
find_package(CURL REQUIRED)
# The window shell: GTK 3 with WebKitGTK 4.1, brotli for the embedded pages,
# standalone Asio (header-only) for the asynchronous runtime.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
if(NOT TARGET dravik_asio)
  add_library(dravik_asio INTERFACE)
  target_include_directories(dravik_asio SYSTEM INTERFACE "${ASIO_INCLUDE_DIR}")
  target_compile_definitions(dravik_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
  # Asio looks for clang's coroutines only in <experimental/coroutine>, which C++20 clang with libstdc++ has not.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_definitions(dravik_asio INTERFACE ASIO_HAS_CO_AWAIT=1)
  endif()
  target_link_libraries(dravik_asio INTERFACE Threads::Threads)
endif()
# Loopback HTTP(S) servers of the window-shell tests (test builds only).
pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
# PDF object reading (signing engine), stamp drawing and image compression.
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
# clang (the fuzz build) defines the defaulted virtual destructor of qpdf 11's JSON::JSON_array, which holds a
# std::vector of the still incomplete JSON, as soon as that nested class ends, and C++20's constexpr vector
# destructor then refuses the incomplete type. A clang build therefore reads a copy of that header in which the
# destructor is only declared: qpdf's own code defines it and is the only code that destroys such an array.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  find_file(DRAVIK_QPDF_JSON_HH qpdf/JSON.hh HINTS ${QPDF_INCLUDE_DIRS} REQUIRED)
  file(READ "${DRAVIK_QPDF_JSON_HH}" _qpdf_json)
  set(_qpdf_eager "virtual ~JSON_array() = default;")
  string(FIND "${_qpdf_json}" "${_qpdf_eager}" _qpdf_at)
  if(NOT _qpdf_at EQUAL -1)
    string(REPLACE "${_qpdf_eager}" "virtual ~JSON_array();" _qpdf_json "${_qpdf_json}")
    dravik_write_if_changed("${PROJECT_BINARY_DIR}/clang-qpdf/qpdf/JSON.hh" "${_qpdf_json}")
    get_target_property(_qpdf_includes PkgConfig::QPDF INTERFACE_INCLUDE_DIRECTORIES)
    if(NOT _qpdf_includes)
      set(_qpdf_includes "")
    endif()
    set_target_properties(PkgConfig::QPDF PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
      "${PROJECT_BINARY_DIR}/clang-qpdf;${_qpdf_includes}")
  endif()
endif()
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
find_package(ZLIB REQUIRED)
