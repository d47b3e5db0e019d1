# Small helpers shared by every folder's CMakeLists.txt.

# zq_add_library(<target> SOURCES <files...> [DEPS <targets...>])
# A static library; includes are rooted at the project (and the build folder for generated headers).
function(zq_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  if(ARG_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# zq_add_gtest(<target> SOURCES <files...> [DEPS <targets...>])
# A GoogleTest program registered with CTest, one CTest test per test case.
function(zq_add_gtest target)
  if(NOT ZQ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "ZQ_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZQ_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# zq_add_benchmark(<target> SOURCES <files...> [DEPS <targets...>])
function(zq_add_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# zq_add_fuzzer(<target> SOURCES <files...> [DEPS <targets...>])
function(zq_add_fuzzer target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
endfunction()

# zq_glob_library(<target> [DEPS <targets...>])
# The folder's *.cpp files (but *_unittest.cpp) form a static library whose
# folder is its public include directory; each *_unittest.cpp becomes its own
# GoogleTest program <target>_<stem> linked against it. Several people add files
# to one folder, so nobody needs to edit this list. Platform DEPS (zqp_*) that
# do not exist are skipped.
function(zq_glob_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources "")
  set(test_sources "")
  foreach(source ${all_sources})
    if(source MATCHES "_unittest\\.cpp$")
      list(APPEND test_sources ${source})
    else()
      list(APPEND lib_sources ${source})
    endif()
  endforeach()
  set(deps "")
  foreach(dep ${ARG_DEPS})
    # Library folders are configured in name order, so a zq_* library named
    # here may not be defined yet; it always exists by generation time.
    if(TARGET ${dep} OR dep MATCHES "::" OR dep MATCHES "^zq_")
      list(APPEND deps ${dep})
    endif()
  endforeach()
  if(lib_sources)
    zq_add_library(${target} SOURCES ${lib_sources} DEPS ${deps})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    if(deps)
      target_link_libraries(${target} INTERFACE ${deps})
    endif()
  endif()
  foreach(test_source ${test_sources})
    get_filename_component(stem ${test_source} NAME_WE)
    zq_add_gtest(${target}_${stem} SOURCES ${test_source} DEPS ${target} ${ARG_TEST_DEPS})
  endforeach()
endfunction()

# The system's libraries and platform layers that exist in this tree, for the
# benchmark and fuzz programs to link against.
function(zq_existing_targets out)
  set(result "")
  foreach(t ${ARGN})
    if(TARGET ${t})
      list(APPEND result ${t})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
