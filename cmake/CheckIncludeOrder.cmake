# Fails when a file of one module includes a header of a module above it in the order below (lowest first; a
# module may use only the modules before it), or when a source file lies loose at the top of the source folder
# outside every module. Folders not present are skipped, so a module can be listed before it lands.
# Run as: cmake -DSRC=<source folder> [-DORDER_FILE=<file>] -P CheckIncludeOrder.cmake
# Without ORDER_FILE the order is qes-core's, below; a program's ORDER_FILE sets DRAVIK_MODULE_ORDER and
# DRAVIK_INCLUDE_ORDER_EXCEPTIONS for its own folder.
cmake_policy(VERSION 3.25)

set(DRAVIK_MODULE_ORDER
  util json text logging paths url app_dirs net asn1 pdf x509 cms trust audit sign_proto child pkcs11 worker
  incremental appearance templates pades verify lta)

# Known file-level exceptions, "<file>|<included header>": the log folder lies inside the data folder, so
# starting the log asks app_dirs where that is (data_dir.cpp itself logs nothing); only the settings file of
# app_dirs logs. The signing engine's self-check and its LTV signature list read signatures with the
# verifier's raw signature scanners (one library), so signer and verifier never disagree about where one lies.
set(DRAVIK_INCLUDE_ORDER_EXCEPTIONS
  "logging/log.cpp|app_dirs/data_dir.h"
  "pades/self_check.cpp|verify/pdf_signatures.h"
  "pades/ltv_signatures.cpp|verify/pdf_signatures.h")
set(_order_source "cmake/CheckIncludeOrder.cmake")

if(ORDER_FILE)
  get_filename_component(ORDER_FILE "${ORDER_FILE}" ABSOLUTE)
  if(NOT EXISTS "${ORDER_FILE}")
    message(FATAL_ERROR "include order: ORDER_FILE ${ORDER_FILE} does not exist")
  endif()
  unset(DRAVIK_MODULE_ORDER)
  unset(DRAVIK_INCLUDE_ORDER_EXCEPTIONS)
  include("${ORDER_FILE}")
  if(NOT DRAVIK_MODULE_ORDER)
    message(FATAL_ERROR "include order: ${ORDER_FILE} sets no DRAVIK_MODULE_ORDER")
  endif()
  set(_order_source "${ORDER_FILE}")
endif()

get_filename_component(SRC "${SRC}" ABSOLUTE)
if(NOT SRC OR NOT IS_DIRECTORY "${SRC}")
  message(FATAL_ERROR "include order: SRC must name a source folder")
endif()

set(_failures "")
file(GLOB _loose RELATIVE "${SRC}" "${SRC}/*.h" "${SRC}/*.cpp")
foreach(_file IN LISTS _loose)
  string(APPEND _failures "  ${_file}: lies outside every module (move it into the module it belongs to)\n")
endforeach()
file(GLOB _dirs LIST_DIRECTORIES true RELATIVE "${SRC}" "${SRC}/*")
foreach(_dir IN LISTS _dirs)
  if(NOT IS_DIRECTORY "${SRC}/${_dir}")
    continue()
  endif()
  list(FIND DRAVIK_MODULE_ORDER "${_dir}" _rank)
  if(_rank EQUAL -1)
    string(APPEND _failures "  ${_dir}/: folder is not in the module order (add it to ${_order_source})\n")
    continue()
  endif()
  file(GLOB_RECURSE _files "${SRC}/${_dir}/*.h" "${SRC}/${_dir}/*.cpp")
  foreach(_file IN LISTS _files)
    file(STRINGS "${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(_line IN LISTS _includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" _used "${_line}")
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" _header "${_line}")
      list(FIND DRAVIK_MODULE_ORDER "${_used}" _used_rank)
      file(RELATIVE_PATH _rel "${SRC}" "${_file}")
      if(_used_rank GREATER _rank AND NOT "${_rel}|${_header}" IN_LIST DRAVIK_INCLUDE_ORDER_EXCEPTIONS)
        string(STRIP "${_line}" _line)
        string(APPEND _failures "  ${_rel}: ${_line} (${_dir} may not use ${_used}, which comes later)\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_failures)
  list(JOIN DRAVIK_MODULE_ORDER ", " _order_text)
  message(FATAL_ERROR "include order: a module includes a module above it.\n${_failures}Order, lowest first: ${_order_text}")
endif()
message(STATUS "include order: every module uses only modules before it")
