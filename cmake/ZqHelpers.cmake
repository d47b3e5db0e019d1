# Small helpers shared by every folder's CMakeLists.txt.
#
# Shape of the build: every platform layer (platform/<layer>/) compiles into
# the one shared library libzqplatform.so, so each layer's state exists once
# per process whoever loads it; zqp_<layer> names that library for the layer's
# users. The system's libraries (libraries/) are static and end up, hidden,
# inside each deliverable. Test forms live in zqp_<layer>_testing static
# libraries that only tests, benchmarks and fuzz targets link. Every dependency
# name is checked: an unknown one fails configuration.

# Every zq_/zqp_ name a target depends on, as "<owner>|<dependency>", checked
# once every folder has been read (targets may be declared in any order).
set_property(GLOBAL PROPERTY ZQ_DEPENDENCY_RECORDS "")
set_property(GLOBAL PROPERTY ZQ_PLATFORM_SOURCES "")
set_property(GLOBAL PROPERTY ZQ_PLATFORM_LINK "")
set_property(GLOBAL PROPERTY ZQ_PLATFORM_LAYERS "")

# Checks the dependency names of owner: imported names (with "::") must be
# known already, the dynamic-loading library is allowed as a plain name, and
# every other name must be one of our targets by the end of configuration.
function(zq_check_dependency_names owner)
  foreach(dep ${ARGN})
    if(dep MATCHES "::")
      if(NOT TARGET ${dep})
        message(FATAL_ERROR "${owner}: unknown dependency '${dep}' (is its package found?)")
      endif()
    elseif(dep STREQUAL "${CMAKE_DL_LIBS}")
      # The system's dynamic-loading library, named as a plain library.
    else()
      set_property(GLOBAL APPEND PROPERTY ZQ_DEPENDENCY_RECORDS "${owner}|${dep}")
    endif()
  endforeach()
endfunction()

# zq_add_platform_layer(<layer> [SOURCES <files...>] [DEPS <targets...>])
# One platform layer: its sources join libzqplatform.so and zqp_<layer> names
# that library for the layer's users. DEPS name other layers (zqp_*) or
# outside packages, which the shared library then links.
function(zq_add_platform_layer layer)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target zqp_${layer})
  zq_check_dependency_names(${target} ${ARG_DEPS})
  foreach(source ${ARG_SOURCES})
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY ZQ_PLATFORM_SOURCES ${source})
  endforeach()
  foreach(dep ${ARG_DEPS})
    if(NOT dep MATCHES "^zqp_")
      set_property(GLOBAL APPEND PROPERTY ZQ_PLATFORM_LINK ${dep})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZQ_PLATFORM_LAYERS ${layer})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE zqplatform)
endfunction()

# Makes libzqplatform.so from every layer declared so far; called once, after
# the last platform folder.
function(zq_make_platform_library)
  get_property(sources GLOBAL PROPERTY ZQ_PLATFORM_SOURCES)
  get_property(links GLOBAL PROPERTY ZQ_PLATFORM_LINK)
  list(REMOVE_DUPLICATES links)
  add_library(zqplatform SHARED ${sources})
  target_include_directories(zqplatform PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(zqplatform PRIVATE ${links})
  set_target_properties(zqplatform PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
endfunction()

# zq_add_testing_library(<layer> [SOURCES <files...>] [DEPS <targets...>])
# The test forms of a layer (its fakes and scoped overrides, declared in
# <layer>_testing.h): the static library zqp_<layer>_testing, linked only by
# tests, benchmarks and fuzz targets. The shipped programs never link one.
function(zq_add_testing_library layer)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target zqp_${layer}_testing)
  zq_check_dependency_names(${target} zqp_${layer} ${ARG_DEPS})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_link_libraries(${target} PUBLIC zqp_${layer} ${ARG_DEPS})
    set_property(GLOBAL APPEND PROPERTY ZQ_TESTING_ARCHIVES ${target})
  else()
    # Header-only test forms.
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE zqp_${layer} ${ARG_DEPS})
  endif()
  set_property(TARGET ${target} PROPERTY ZQ_TESTING ON)
endfunction()

# zq_add_library(<target> SOURCES <files...> [DEPS <targets...>] [PUBLIC_DEPS <targets...>])
# A static library; includes are rooted at the project (and the build folder
# for generated headers). DEPS are private (still linked by its users);
# PUBLIC_DEPS are for what its own public headers need. A platform name
# (zqp_<layer>) declares a platform layer instead, and zqp_<layer>_testing a
# layer's test forms.
function(zq_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  if(target MATCHES "^zqp_(.+)_testing$")
    zq_add_testing_library(${CMAKE_MATCH_1} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} ${ARG_PUBLIC_DEPS})
    return()
  elseif(target MATCHES "^zqp_(.+)$")
    zq_add_platform_layer(${CMAKE_MATCH_1} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} ${ARG_PUBLIC_DEPS})
    return()
  endif()
  zq_check_dependency_names(${target} ${ARG_DEPS} ${ARG_PUBLIC_DEPS})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  if(ARG_DEPS)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  endif()
  if(ARG_PUBLIC_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS})
  endif()
endfunction()

# zq_add_gtest(<target> SOURCES <files...> [DEPS <targets...>])
# A GoogleTest program registered with CTest, one CTest test per test case.
function(zq_add_gtest target)
  if(NOT ZQ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  zq_check_dependency_names(${target} ${ARG_DEPS})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Listing a test program's cases runs it; on a loaded two-core machine that
  # can take far longer than the default 5 s, and a listing that times out
  # stops the whole ctest run before any test runs.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "ZQ_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZQ_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# zq_add_benchmark(<target> SOURCES <files...> [DEPS <targets...>])
function(zq_add_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  zq_check_dependency_names(${target} ${ARG_DEPS})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# zq_add_fuzzer(<target> SOURCES <files...> [DEPS <targets...>])
function(zq_add_fuzzer target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  zq_check_dependency_names(${target} ${ARG_DEPS})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
endfunction()

# zq_glob_library(<target> [DEPS <targets...>] [TEST_DEPS <targets...>])
# The folder's *.cpp files (but *_unittest.cpp) form a static library whose
# folder is its public include directory; each *_unittest.cpp becomes its own
# GoogleTest program <target>_<stem> linked against it and TEST_DEPS (the
# layers' test forms the tests use). Several people add files to one folder,
# so nobody needs to edit this list.
function(zq_glob_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_DEPS;TEST_DEPS" ${ARGN})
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
  if(lib_sources)
    zq_add_library(${target} SOURCES ${lib_sources} DEPS ${ARG_DEPS} PUBLIC_DEPS ${ARG_PUBLIC_DEPS})
  else()
    zq_check_dependency_names(${target} ${ARG_DEPS} ${ARG_PUBLIC_DEPS})
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PUBLIC_DEPS})
  endif()
  foreach(test_source ${test_sources})
    get_filename_component(stem ${test_source} NAME_WE)
    zq_add_gtest(${target}_${stem} SOURCES ${test_source} DEPS ${target} ${ARG_TEST_DEPS})
  endforeach()
endfunction()

# zq_add_deliverable_shared_object(<target> SOURCES <files...> EXPORTS <names...> [DEPS <targets...>])
# A shared object we ship: it exports exactly the names listed (C names, or
# C++ names as written in source, e.g. "CZqFoo::Bar*") and marked ZQ_EXPORT
# (platform/wintypes/zqexport.h) in its sources, everything else hidden,
# including the static libraries linked into it; it is never unloaded (its
# threads and registrations may outlive a dlclose) and loads libzqplatform.so.
function(zq_add_deliverable_shared_object target)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXPORTS;DEPS" ${ARGN})
  if(NOT ARG_EXPORTS)
    message(FATAL_ERROR "${target}: a deliverable shared object names what it exports (EXPORTS)")
  endif()
  zq_check_dependency_names(${target} ${ARG_DEPS})
  set(c_names "")
  set(cxx_names "")
  foreach(name ${ARG_EXPORTS})
    if(name MATCHES "[*?]")
      # A pattern over demangled C++ names.
      string(APPEND cxx_names "      ${name};\n")
    elseif(name MATCHES ":")
      # One C++ name, demangled and written out whole, e.g. "CZqFoo::Bar(int)".
      string(APPEND cxx_names "      \"${name}\";\n")
    else()
      string(APPEND c_names "    ${name};\n")
    endif()
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  set(text "{\n  global:\n${c_names}")
  if(cxx_names)
    string(APPEND text "    extern \"C++\" {\n${cxx_names}    };\n")
  endif()
  string(APPEND text "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${script} CONTENT "${text}")
  add_library(${target} SHARED ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE
    -Wl,--exclude-libs,ALL -Wl,--version-script=${script} -Wl,-z,nodelete)
  target_link_libraries(${target} PRIVATE zqplatform ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY ZQ_SHIPPED_TARGETS ${target})
endfunction()

# Marks targets that are shipped: they and everything they link must be free
# of test forms.
function(zq_shipped)
  set_property(GLOBAL APPEND PROPERTY ZQ_SHIPPED_TARGETS ${ARGN})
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

# Every link dependency of target, direct and indirect, into the variable out.
function(_zq_link_closure target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${current} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(link ${links})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      list(APPEND queue ${link})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Run at the end of configuration: every dependency name must be a target, and
# no shipped target may link a test form.
function(_zq_check_build)
  get_property(records GLOBAL PROPERTY ZQ_DEPENDENCY_RECORDS)
  set(unknown "")
  foreach(record ${records})
    string(REPLACE "|" ";" pair "${record}")
    list(GET pair 0 owner)
    list(GET pair 1 dep)
    if(NOT TARGET ${dep})
      list(APPEND unknown "${owner} -> ${dep}")
    endif()
  endforeach()
  if(unknown)
    list(JOIN unknown "\n  " text)
    message(FATAL_ERROR "Unknown dependency names:\n  ${text}")
  endif()
  get_property(shipped GLOBAL PROPERTY ZQ_SHIPPED_TARGETS)
  foreach(target ${shipped})
    if(NOT TARGET ${target})
      continue()
    endif()
    _zq_link_closure(${target} closure)
    foreach(link ${closure})
      set(testing OFF)
      if(TARGET ${link})
        get_target_property(testing ${link} ZQ_TESTING)
      endif()
      if(testing OR link MATCHES "_testing$" OR link MATCHES "^GTest::|^benchmark::")
        message(FATAL_ERROR "The shipped target ${target} links the test form ${link}")
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _zq_check_build)
