# Shared compile settings and the helpers that turn a module folder into a
# library and its tests into CTest entries.

add_library(dravik_warnings INTERFACE)
target_compile_options(dravik_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers)

add_library(dravik_sanitizers INTERFACE)
if(DRAVIK_SANITIZE OR DRAVIK_FUZZ)
  # The null and alignment checks leave a descriptor with relocations at every member access: ten times the
  # data of all other checks together, which every child start then pays for in relocation and global
  # registration (over a second per start, enough for a busy machine to push card children past their limits).
  # A null dereference still faults under ASan; x86 tolerates misalignment.
  target_compile_options(dravik_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize=alignment,null -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(dravik_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
if(DRAVIK_FUZZ)
  # libFuzzer's coverage in every module; the fuzz targets link libFuzzer itself (dravik_fuzz_target).
  target_compile_options(dravik_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()

# dravik_fuzz_target(<executable> <source> SEEDS <folder> [DICTIONARIES <file>...] LIBS <library>...): a target
# with the libFuzzer entry point. The test build links it with the mutation driver (qes-core/fuzz/fuzz_driver.cpp)
# and CTest replays its seeds; the fuzz build links libFuzzer. The dictionaries are joined into one for libFuzzer.
function(dravik_fuzz_target exe source)
  cmake_parse_arguments(ARG "" "SEEDS" "DICTIONARIES;LIBS" ${ARGN})
  if(DRAVIK_FUZZ)
    # libFuzzer calls each input through qes-core/fuzz/input_end.cpp, which ends it with OpenSSL's error queue
    # empty (see there why).
    add_executable(${exe} "${source}" "${PROJECT_SOURCE_DIR}/qes-core/fuzz/input_end.cpp")
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer "LINKER:--wrap=LLVMFuzzerTestOneInput")
    target_link_libraries(${exe} PRIVATE OpenSSL::Crypto)
  else()
    add_executable(${exe} "${source}" "${PROJECT_SOURCE_DIR}/qes-core/fuzz/fuzz_driver.cpp")
  endif()
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} dravik_warnings dravik_sanitizers)
  if(DRAVIK_TESTS)
    add_test(NAME ${exe}-seeds COMMAND ${exe} --replay "${ARG_SEEDS}")
  endif()
  set(dict "")
  if(ARG_DICTIONARIES)
    set(dict "${PROJECT_BINARY_DIR}/fuzz-dictionaries/${exe}.dict")
    set(text "")
    foreach(file IN LISTS ARG_DICTIONARIES)
      file(READ "${file}" part)
      string(APPEND text "${part}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endforeach()
    dravik_write_if_changed("${dict}" "${text}")
  endif()
  set_property(GLOBAL APPEND PROPERTY DRAVIK_FUZZ_TARGETS ${exe})
  set_property(GLOBAL APPEND PROPERTY DRAVIK_FUZZ_MANIFEST "$<TARGET_FILE:${exe}>\t${ARG_SEEDS}\t${dict}")
endfunction()

# A sanitizer build's programs carry the runtime's defaults (platform/sanitizer/program_defaults.cpp) and the leak
# check's suppressions (platform/sanitizer/leaks.supp, each with its reason), so that any start of the program
# has them, not only a start by a test that sets the sanitizer variables.
if(DRAVIK_SANITIZE)
  file(READ "${PROJECT_SOURCE_DIR}/platform/sanitizer/leaks.supp" DRAVIK_LEAK_SUPPRESSIONS)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/platform/sanitizer/leaks.supp")
  configure_file("${PROJECT_SOURCE_DIR}/platform/sanitizer/leak_suppressions.cpp.in"
    "${PROJECT_BINARY_DIR}/sanitizer/leak_suppressions.cpp" @ONLY)
endif()

# dravik_program(<target>...): what every program of the project shares. It exports only what
# cmake/program-exports.map names (see there), and a sanitizer build compiles the runtime's defaults and the
# leak suppressions into it, not into any library or test suite.
function(dravik_program)
  foreach(target IN LISTS ARGN)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/program-exports.map")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/program-exports.map")
    if(DRAVIK_SANITIZE)
      target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/platform/sanitizer/program_defaults.cpp"
        "${PROJECT_BINARY_DIR}/sanitizer/leak_suppressions.cpp")
    endif()
  endforeach()
endfunction()

# dravik_library_exports(<target>...): a shared library of the project, or a test program that hosts the window
# module, keeps what cmake/library-exports.map names to itself (see there).
function(dravik_library_exports)
  foreach(target IN LISTS ARGN)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/library-exports.map")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/library-exports.map")
  endforeach()
endfunction()

if(DRAVIK_TESTS)
  enable_testing()
  include(GoogleTest)
endif()

# dravik_sources(<out-var> <root> <subdir>...): the .cpp files under the given
# module folders, picked up by glob so that adding a file needs no edit here.
function(dravik_sources out root)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${root}/${dir}/*.cpp")
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# dravik_test_suites(<prefix> <tests-root> LIBS <libs>...): one GoogleTest
# executable per folder below <tests-root> (and one for files directly in it),
# each registered with CTest.
function(dravik_test_suites prefix tests_root)
  if(NOT DRAVIK_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE all_tests CONFIGURE_DEPENDS "${tests_root}/*_test.cpp")
  set(groups)
  foreach(t IN LISTS all_tests)
    file(RELATIVE_PATH rel "${tests_root}" "${t}")
    get_filename_component(dir "${rel}" DIRECTORY)
    if(dir STREQUAL "")
      set(dir "main")
    endif()
    string(REPLACE "/" "-" group "${dir}")
    list(APPEND groups ${group})
    list(APPEND "files_${group}" ${t})
    # A folder's *_env.cpp holds its global test environments: they belong to every test of that folder.
    file(GLOB envs CONFIGURE_DEPENDS "${tests_root}/${dir}/*_env.cpp")
    list(APPEND "files_${group}" ${envs})
  endforeach()
  list(REMOVE_DUPLICATES groups)
  # The support files are compiled once and their objects linked into every suite of the root.
  file(GLOB support CONFIGURE_DEPENDS "${tests_root}/support/*.cpp")
  set(support_lib)
  if(support)
    set(support_lib "${prefix}-test-support")
    add_library(${support_lib} OBJECT ${support})
    target_include_directories(${support_lib} PRIVATE "${tests_root}")
    target_link_libraries(${support_lib} PUBLIC ${ARG_LIBS} GTest::gtest GTest::gmock
      PRIVATE dravik_warnings dravik_sanitizers)
    target_compile_definitions(${support_lib} PRIVATE
      DRAVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      DRAVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  endif()
  foreach(group IN LISTS groups)
    set(exe "${prefix}-${group}-tests")
    list(REMOVE_DUPLICATES "files_${group}")
    add_executable(${exe} ${files_${group}})
    if(support_lib)
      target_link_libraries(${exe} PRIVATE ${support_lib})
    endif()
    target_include_directories(${exe} PRIVATE "${tests_root}")
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
      dravik_warnings dravik_sanitizers)
    target_compile_definitions(${exe} PRIVATE
      DRAVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      DRAVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # A suite that needs a private session around it (a D-Bus session with a
    # keyring, say) names a launcher in DRAVIK_TEST_LAUNCHER_<executable>.
    if(DEFINED DRAVIK_TEST_LAUNCHER_${exe})
      set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR "${DRAVIK_TEST_LAUNCHER_${exe}}")
    endif()
    gtest_discover_tests(${exe}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 LABELS "${prefix}")
  endforeach()
endfunction()

# dravik_static_twin(<library>): in a shared-library build, a static archive "<library>-static" of the same
# objects with the same link needs (the project's own libraries mapped to their twins). The programs that are
# started over and over as children (the signing child, the desktop program's child modes) link these, so each
# start loads and relocates only the code it calls.
function(dravik_static_twin name)
  if(NOT DRAVIK_SHARED_LIBS)
    return()
  endif()
  add_library(${name}-static STATIC $<TARGET_OBJECTS:${name}>)
  set_target_properties(${name}-static PROPERTIES LINKER_LANGUAGE CXX)
  get_target_property(incs ${name} INTERFACE_INCLUDE_DIRECTORIES)
  if(incs)
    target_include_directories(${name}-static INTERFACE ${incs})
  endif()
  get_target_property(defs ${name} INTERFACE_COMPILE_DEFINITIONS)
  if(defs)
    target_compile_definitions(${name}-static INTERFACE ${defs})
  endif()
  get_target_property(libs ${name} LINK_LIBRARIES)
  set(mapped)
  foreach(lib IN LISTS libs)
    if(TARGET ${lib}-static)
      list(APPEND mapped ${lib}-static)
    else()
      list(APPEND mapped ${lib})
    endif()
  endforeach()
  target_link_libraries(${name}-static INTERFACE ${mapped})
endfunction()
