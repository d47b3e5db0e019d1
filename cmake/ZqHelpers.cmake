# Small helpers shared by every folder's CMakeLists.txt.
#
# Shape of the build (the one place it is written down; README.md points here):
# - Every folder under platform/ is one layer, declared in its folder with
#   zq_add_platform_layer(<layer> SOURCES ... DEPS ...), whose target zqp_<layer>
#   is its own shared library, build/lib/libzqp_<layer>.so (a layer of headers
#   only is an interface target). A layer's state therefore exists once per
#   process, shared by the program and every library it loads. DEPS name every
#   other layer the folder includes (the layers' graph has no circle) and the
#   outside packages it links; each layer is linked with -Wl,--no-undefined
#   (but in sanitizer and fuzzer builds, whose runtime the program supplies), so
#   a missing dependency fails the link. Everything links with -Wl,--as-needed,
#   so a process loads only the layers, and the heavy system libraries behind
#   them (SQLite and libpq behind platform/ado/sqlite and ado/postgresql, the
#   image codecs behind platform/cximage), whose code it uses.
# - The system's libraries (libraries/) are static and end up, hidden, inside
#   each deliverable; programs (nonreleased/, tools/, standins/) link them.
# - Test forms live in zqp_<layer>_testing static libraries that only tests,
#   benchmarks and fuzz targets link; configuration fails when a shipped target
#   links one.
# - Every dependency name is checked: an unknown one fails configuration.
# - Includes follow the dependencies: configuration writes
#   build/zq-include-rules.txt, and scripts/check-includes.py (the test
#   IncludesFollowLayerDependencies) fails when a file includes a header of a
#   platform layer its target does not depend on (a layer's own files: a layer
#   named in its DEPS; any other file: one its target links, directly or
#   through other targets), or when a file under platform/ includes from
#   libraries/, tools/, nonreleased/ or standins/.
# - The relay loads none of the heavy libraries (test RelayLoadsNoHeavyLibrary),
#   and no shipped file carries a copy of a layer's code
#   (ShippedFilesCarryNoLayerCopy).

# Every zq_/zqp_ name a target depends on, as "<owner>|<dependency>", checked
# once every folder has been read (targets may be declared in any order).
set_property(GLOBAL PROPERTY ZQ_DEPENDENCY_RECORDS "")
set_property(GLOBAL PROPERTY ZQ_PLATFORM_LAYERS "")
set_property(GLOBAL PROPERTY ZQ_OWNER_TARGETS "")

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
# The one platform layer of this folder: the shared library zqp_<layer>
# (lib/libzqp_<layer>.so), or an interface target when it has no sources.
# Layers it names in DEPS are public (a layer's headers include theirs); outside
# packages are private.
function(zq_add_platform_layer layer)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target zqp_${layer})
  get_directory_property(existing ZQ_FOLDER_LAYER)
  if(existing)
    message(FATAL_ERROR "${target}: the folder already holds the layer ${existing}; one folder is one layer")
  endif()
  set_directory_properties(PROPERTIES ZQ_FOLDER_LAYER ${target})
  zq_check_dependency_names(${target} ${ARG_DEPS})
  set(layers "")
  set(packages "")
  foreach(dep ${ARG_DEPS})
    if(dep MATCHES "^zqp_")
      list(APPEND layers ${dep})
    else()
      list(APPEND packages ${dep})
    endif()
  endforeach()
  if(ARG_SOURCES)
    add_library(${target} SHARED ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${target} PUBLIC ${layers} PRIVATE ${packages})
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
    # Every symbol resolved at link time, except in sanitizer and fuzzer
    # builds, whose runtime clang leaves to the program that loads the library.
    if(NOT ZQ_SANITIZE AND NOT ZQ_BUILD_FUZZERS)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${target} INTERFACE ${layers} ${packages})
  endif()
  set_property(TARGET ${target} PROPERTY ZQ_LAYER ON)
  set_property(GLOBAL APPEND PROPERTY ZQ_PLATFORM_LAYERS ${target})
  set_property(GLOBAL APPEND PROPERTY ZQ_OWNER_TARGETS ${target})
  set_property(GLOBAL APPEND PROPERTY ZQ_SHIPPED_TARGETS ${target})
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
  set_property(GLOBAL APPEND PROPERTY ZQ_OWNER_TARGETS ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  if(ARG_DEPS)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  endif()
  if(ARG_PUBLIC_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS})
  endif()
endfunction()

# zq_add_gtest(<target> [THREADS] SOURCES <files...> [DEPS <targets...>])
# A GoogleTest program registered with CTest, one CTest test per test case.
# THREADS marks a program whose tests hand values between threads, or start
# the programs that do (zq-host, the relay, the worker): CI runs every such
# program under ThreadSanitizer (target zq_threaded_tests, list
# threaded-tests.txt in the build tree, CTest label "threads").
function(zq_add_gtest target)
  if(NOT ZQ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "THREADS" "" "SOURCES;DEPS" ${ARGN})
  set(labels "")
  if(ARG_THREADS)
    set_property(GLOBAL APPEND PROPERTY ZQ_THREADED_TEST_PROGRAMS ${target})
    set(labels LABELS threads)
  endif()
  zq_check_dependency_names(${target} ${ARG_DEPS})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # In the default build a test program's own code gets line tables rather
  # than full debug information, and light optimisation: that halves its
  # compile time, and test programs are most of a build. What they test keeps
  # the build's flags; a Debug build keeps full debug information everywhere.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -O1 -g1)
  endif()
  # Listing a test program's cases runs it; on a loaded two-core machine that
  # can take far longer than the default 5 s, and a listing that times out
  # stops the whole ctest run before any test runs.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
    PROPERTIES ${labels} ENVIRONMENT "ZQ_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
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

# zq_glob_library(<target> [DEPS <targets...>] [TEST_DEPS <targets...>]
#                  [THREADED_TESTS <stems...>])
# The folder's *.cpp files (but *_unittest.cpp) form a static library whose
# folder is its public include directory; each *_unittest.cpp becomes its own
# GoogleTest program <target>_<stem> linked against it and TEST_DEPS (the
# layers' test forms the tests use), marked THREADS when its stem is among
# THREADED_TESTS. Several people add files to one folder, so nobody needs to
# edit this list.
function(zq_glob_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_DEPS;TEST_DEPS;THREADED_TESTS" ${ARGN})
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
    set(threads "")
    if(stem IN_LIST ARG_THREADED_TESTS)
      set(threads THREADS)
    endif()
    zq_add_gtest(${target}_${stem} ${threads} SOURCES ${test_source} DEPS ${target} ${ARG_TEST_DEPS})
  endforeach()
endfunction()

# zq_add_deliverable_shared_object(<target> SOURCES <files...> EXPORTS <names...> [DEPS <targets...>])
# A shared object we ship: it exports exactly the names listed (C names, or
# C++ names as written in source, e.g. "CZqFoo::Bar*") and marked ZQ_EXPORT
# (platform/wintypes/zqexport.h) in its sources, everything else hidden,
# including the static libraries linked into it; it is never unloaded (its
# threads and registrations may outlive a dlclose) and loads the platform
# layers it uses as shared libraries.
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
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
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
  _zq_write_include_rules()
endfunction()
# Every target declared in dir and its sub-folders, into the variable out.
function(_zq_all_targets dir out)
  get_property(result DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    _zq_all_targets(${child} more)
    list(APPEND result ${more})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The folder (relative to the project) of target, or "" for one from outside.
function(_zq_target_folder target out)
  set(folder "")
  if(TARGET ${target})
    get_target_property(imported ${target} IMPORTED)
    get_target_property(dir ${target} SOURCE_DIR)
    if(NOT imported AND dir)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${dir}" NORMALIZE inside)
      if(inside)
        file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
        if(folder STREQUAL "")
          set(folder ".")
        endif()
      endif()
    endif()
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# Writes zq-include-rules.txt for scripts/check-includes.py: the platform layers'
# folders, then for each file of the tree the folders whose headers it may
# include: a layer's own files those of the layers it names in DEPS, every other
# file those of its target and of everything that target links, directly or
# through others. A target's files are its sources; a folder's headers belong to
# the folder's layer or library (its *_testing.h to every target of the folder).
function(_zq_write_include_rules)
  set(text "root\t${PROJECT_SOURCE_DIR}\n")
  get_property(layers GLOBAL PROPERTY ZQ_PLATFORM_LAYERS)
  foreach(layer ${layers})
    _zq_target_folder(${layer} folder)
    string(APPEND text "layer\t${folder}\t${layer}\n")
  endforeach()
  get_property(owners GLOBAL PROPERTY ZQ_OWNER_TARGETS)
  _zq_all_targets(${PROJECT_SOURCE_DIR} targets)
  set(folders "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    _zq_target_folder(${target} own)
    if(own STREQUAL "")
      continue()
    endif()
    get_target_property(layer ${target} ZQ_LAYER)
    if(layer)
      # A layer's own files include only the layers it names.
      get_target_property(closure ${target} INTERFACE_LINK_LIBRARIES)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${target} LINK_LIBRARIES)
        list(APPEND closure ${direct})
      endif()
      list(APPEND closure ${target})
    else()
      _zq_link_closure(${target} closure)
    endif()
    set(allowed "")
    foreach(link ${closure})
      _zq_target_folder(${link} folder)
      if(NOT folder STREQUAL "")
        list(APPEND allowed ${folder})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    list(JOIN allowed "," allowed_text)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    if(sources)
      foreach(source ${sources})
        if(source MATCHES "^\\$<")
          continue()
        endif()
        get_filename_component(source ${source} ABSOLUTE BASE_DIR ${dir})
        string(APPEND text "file\t${source}\t${target}\t${allowed_text}\n")
      endforeach()
    endif()
    # The folder's headers: checked as its owner's, test forms as any target's there.
    string(MAKE_C_IDENTIFIER "${own}" key)
    list(APPEND folders ${own})
    set(_zq_dir_${key} ${dir})
    list(APPEND _zq_testing_${key} ${allowed})
    if(target IN_LIST owners)
      set(_zq_owner_${key} ${target})
      set(_zq_owner_allowed_${key} ${allowed_text})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder ${folders})
    string(MAKE_C_IDENTIFIER "${folder}" key)
    file(GLOB headers ${_zq_dir_${key}}/*.h)
    set(testing ${_zq_testing_${key}})
    list(REMOVE_DUPLICATES testing)
    list(JOIN testing "," testing_text)
    foreach(header ${headers})
      if(header MATCHES "_testing\\.h$" OR NOT _zq_owner_${key})
        string(APPEND text "file\t${header}\t(${folder})\t${testing_text}\n")
      else()
        string(APPEND text "file\t${header}\t${_zq_owner_${key}}\t${_zq_owner_allowed_${key}}\n")
      endif()
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/zq-include-rules.txt CONTENT "${text}")
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _zq_check_build)

# zq_threaded_tests()
# After every folder is added: the target that builds the programs marked
# THREADS, and the list of their paths (one a line, relative to the build tree)
# that CI runs under ThreadSanitizer.
function(zq_threaded_tests)
  get_property(programs GLOBAL PROPERTY ZQ_THREADED_TEST_PROGRAMS)
  if(NOT programs)
    return()
  endif()
  add_custom_target(zq_threaded_tests)
  add_dependencies(zq_threaded_tests ${programs})
  set(paths "")
  foreach(program ${programs})
    list(APPEND paths "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,${CMAKE_BINARY_DIR}>")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/threaded-tests.txt CONTENT "$<JOIN:${paths},\n>\n")
endfunction()
