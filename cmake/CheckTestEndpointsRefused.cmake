# Configures the project as a Release build with DRAVIK_TEST_ENDPOINTS=ON and passes
# only when that configuration fails for that reason.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder> -P CheckTestEndpointsRefused.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
foreach(build_type Release RelWithDebInfo)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/${build_type}" -G Ninja
      -DCMAKE_BUILD_TYPE=${build_type} -DDRAVIK_TESTS=OFF -DDRAVIK_TEST_ENDPOINTS=ON
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 0)
    message(FATAL_ERROR "a ${build_type} build was configured with DRAVIK_TEST_ENDPOINTS=ON")
  endif()
  if(NOT err MATCHES "DRAVIK_TEST_ENDPOINTS is for test builds only")
    message(FATAL_ERROR "the ${build_type} configuration failed for another reason:\n${err}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
